#include "proxy/connection_handler.h"

#include "app/logs.h"
#include "proxy/cache_entry.h"
#include "proxy/delivery.h"
#include "proxy/request.h"
#include "proxy/socket.h"
#include "proxy/upstream.h"
#include "shell/quintar_dlg.h"
#include "update/connectivity.h"

namespace {

void SendPolicy(Socket& client) {
  static const char* const kLines[] = {
      "HTTP/1.1 200 OK",
      "Content-Type: text/xml; charset=utf-8",
      "",
      ("<?xml version=\"1.0\"?><!DOCTYPE cross-domain-policy SYSTEM "
       "\"http://www.macromedia.com/xml/dtds/cross-domain-policy.dtd\"><cross-domain-policy>"),
      "<allow-access-from domain=\"*\"/>",
      "</cross-domain-policy>"};
  for (const char* line : kLines) client.WriteLine(line);
}

void AnswerHeaderParam(CacheEntry& entry) {
  TransferOutcome probe = RunTransfer(entry, TransferKind::HeaderParamProbe);
  if (probe.code == 0 && probe.statusKnown && probe.status == 404) {
    entry.client->WriteRaw(entry.headerBlock.data(), entry.headerBlock.size());
    return;
  }
  // The .head is written only by a request that may have the entry alone.
  if (!entry.headerBlock.empty() && entry.use.TryExclusive(entry.hash)) {
    entry.StoreHead(entry.headerBlock);
    entry.use.Release();
  }
  std::string value;
  if (FindHeaderValue(entry.headerBlock, entry.headerParamName, &value)) {
    entry.client->WriteLine("HTTP/1.1 200 OK");
    entry.client->WriteLine("Content-Type: text/html; charset=utf-8");
    entry.client->WriteLine("");
    entry.client->WriteLine("Parameter=" + value);
  }
}

}  // namespace

int ConnectionHandler(Socket* socket) {
  Socket connection(*socket);  // the connection stays open until both are gone
  std::string line = socket->ReadLine();
  if (line.empty()) {
    delete socket;
    return 1;
  }
  ParsedRequest request = ParseRequestLine(line);

  for (;;) {
    std::string header = socket->ReadLine();
    if (header.empty() || header[0] == '\r' || header[0] == '\n') break;
  }
  // An overlong line, or a method the proxy does not serve (the target
  // cannot be found in its request line): closed without a reply.
  if (socket->LineTooLong() || request.method != "GET") {
    delete socket;
    return 0;
  }

  {
    CacheEntry entry;
    entry.target = request.target;
    entry.upstreamUrl = "http://" + request.target;
    entry.client = socket;

    if (request.fileName == "crossdomain.xml") {
      SendPolicy(*socket);
    } else {
      entry.Prepare();
      std::string state;
      bool connected = DescribeConnection(state);
      if (!connected) LogCache("!");
      PostNetworkState(connected);
      if (connected && entry.headerParamRequested)
        AnswerHeaderParam(entry);
      else
        DeliverMedia(entry, connected);
    }
    entry.Close();
  }
  delete socket;
  return 0;
}
