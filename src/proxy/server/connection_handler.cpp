#include "proxy/server/connection_handler.h"

#include <exception>
#include <optional>
#include <string>

#include "core/logs.h"
#include "proxy/entry/cache_entry.h"
#include "proxy/delivery/delivery.h"
#include "proxy/entry/http_header.h"
#include "proxy/server/network_state.h"
#include "proxy/server/request.h"
#include "proxy/socket/socket.h"
#include "proxy/upstream/upstream.h"
#include "net/connectivity.h"

namespace proxy {

namespace {

// The answer to a request whose Host names another machine.
constexpr char kForbidden[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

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
  if (!entry.headerBlock.empty()) {
    entry.use.Join(entry.hash);
    entry.StoreProbedHead(entry.headerBlock);
    entry.use.Release();
  }
  std::string value;
  // After redirects the block holds every hop's header: the answer is the final one's.
  if (FindHeaderValue(FinalResponse(entry.headerBlock), entry.request.headerParamName, &value)) {
    entry.client->WriteLine("HTTP/1.1 200 OK");
    entry.client->WriteLine("Content-Type: text/html; charset=utf-8");
    entry.client->WriteLine("");
    entry.client->WriteLine("Parameter=" + value);
  }
}

// Whether every header line of the head, from its second line on, allows
// the request (HostHeaderAllowed).
bool HeadersAllowed(const std::string& head, size_t start) {
  bool allowed = true;
  while (start < head.size()) {
    size_t end = head.find('\n', start);
    const std::string header = head.substr(start, end - start + 1);
    if (header[0] == '\r' || header[0] == '\n') break;
    allowed = HostHeaderAllowed(header) && allowed;
    start = end + 1;
  }
  return allowed;
}

int HandleRequest(Socket& socket, const std::string& head) {
  size_t lineEnd = head.find('\n');
  if (lineEnd == std::string::npos) return 1;
  ParsedRequest request = ParseRequestLine(head.substr(0, lineEnd + 1));
  const bool hostAllowed = HeadersAllowed(head, lineEnd + 1);
  // A method the proxy does not serve (the target cannot be found in its
  // request line): closed without a reply.
  if (request.method != "GET") return 0;
  if (!hostAllowed) {
    socket.WriteRaw(kForbidden, sizeof kForbidden - 1);
    return 0;
  }

  CacheEntry entry;
  entry.request.target = request.target;
  entry.request.upstreamUrl = "http://" + request.target;
  entry.client = &socket;

  if (request.fileName == "crossdomain.xml") {
    SendPolicy(socket);
  } else {
    entry.Prepare();
    std::string state;
    bool connected = DescribeConnection(state);
    if (!connected) LogCache("!");
    ReportNetworkState(connected);
    if (connected && entry.request.headerParamRequested) {
      AnswerHeaderParam(entry);
    } else {
      std::optional<VideoReply> video;
      if (IsVideoTarget(entry.request.target)) {
        video.emplace();
        socket.TapSends([&video](std::string_view bytes) { return video->Sent(bytes); });
      }
      struct Untap {  // before the reply it looks at goes, whatever way the delivery ends
        Socket& socket;
        ~Untap() { socket.TapSends(nullptr); }
      } untap{socket};
      DeliverMedia(entry, connected);
    }
  }
  entry.Close();
  return 0;
}

}  // namespace

int ConnectionHandler(std::unique_ptr<Socket> socket, std::string head) {
  // Out of memory, or a fault inside one transfer: this connection ends
  // (its socket closes with the worker), the others go on.
  const std::string requestLine = head.substr(0, head.find_first_of("\r\n"));
  try {
    return HandleRequest(*socket, head);
  } catch (const std::exception& e) {
    LogFailure("Request failed [%s]: %s\n", requestLine.c_str(), e.what());
  } catch (...) {
    LogFailure("Request failed [%s]: unknown exception\n", requestLine.c_str());
  }
  return 0;
}

}  // namespace proxy
