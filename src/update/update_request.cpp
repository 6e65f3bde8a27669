#include "update/update_request.h"

#include <curl/curl.h>

#include <cstring>

struct UpdateRequest::State {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string pending;  // body bytes taken but not yet read
  bool paused = false;
  bool headersDone = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  ~State() {
    if (easy && multi) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }

  // Runs the transfer until body bytes are waiting, it ends, or it fails.
  void Pump() {
    while (!done && (pending.empty() || !headersDone)) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        done = true;
        result = CURLE_RECV_ERROR;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      if (done || paused) break;
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

namespace {

// Body bytes are held until read; past 256 KiB the transfer pauses.
size_t TakeBody(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<UpdateRequest::State*>(user);
  if (s->pending.size() >= 256 * 1024) {
    s->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  s->pending.append(data, size * count);
  return size * count;
}

size_t SeeHeader(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<UpdateRequest::State*>(user);
  // The blank line that ends a final (non-redirect) response's headers.
  if (size * count <= 2 && (data[0] == '\r' || data[0] == '\n')) {
    long status = 0;
    curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 300 || status >= 400) s->headersDone = true;
  }
  return size * count;
}

bool Unsafe(unsigned char c) { return c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr; }

}  // namespace

std::string CanonicalizeUrl(const std::string& url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return "";
  size_t cut = url.find_first_of("?#");
  std::string out;
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (i < cut && Unsafe(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::unique_ptr<UpdateRequest> UpdateRequest::Open(const std::string& url) {
  std::unique_ptr<UpdateRequest> request(new UpdateRequest());
  request->state_ = std::make_unique<State>();
  State& s = *request->state_;
  s.multi = curl_multi_init();
  s.easy = curl_easy_init();
  if (!s.multi || !s.easy) return nullptr;
  s.headers = curl_slist_append(s.headers, "Cache-Control: no-cache");
  s.headers = curl_slist_append(s.headers, "Pragma: no-cache");
  curl_easy_setopt(s.easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(s.easy, CURLOPT_USERAGENT, "AutoUpdateAgent");
  curl_easy_setopt(s.easy, CURLOPT_HTTPHEADER, s.headers);
  curl_easy_setopt(s.easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(s.easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(s.easy, CURLOPT_NOSIGNAL, 1L);
  // The platform's own time-outs, as a browser library would apply them.
  curl_easy_setopt(s.easy, CURLOPT_CONNECTTIMEOUT, 60L);
  curl_easy_setopt(s.easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(s.easy, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(s.easy, CURLOPT_WRITEFUNCTION, TakeBody);
  curl_easy_setopt(s.easy, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(s.easy, CURLOPT_HEADERFUNCTION, SeeHeader);
  curl_easy_setopt(s.easy, CURLOPT_HEADERDATA, &s);
  if (curl_multi_add_handle(s.multi, s.easy) != CURLM_OK) return nullptr;

  // Open means: sent, and the answer's headers are here.
  while (!s.headersDone && !s.done) s.Pump();
  if (s.done && s.result != CURLE_OK) return nullptr;
  return request;
}

UpdateRequest::~UpdateRequest() = default;

long UpdateRequest::Read(char* buffer, size_t size) {
  State& s = *state_;
  if (s.pending.empty() && !s.done) {
    if (s.paused) {
      s.paused = false;
      curl_easy_pause(s.easy, CURLPAUSE_CONT);
    }
    s.Pump();
  }
  if (!s.pending.empty()) {
    size_t n = std::min(size, s.pending.size());
    std::memcpy(buffer, s.pending.data(), n);
    s.pending.erase(0, n);
    return static_cast<long>(n);
  }
  return s.result == CURLE_OK ? 0 : -1;
}
