#pragma once
#include <memory>
#include <string>

// One GET of the update service, opened before its body is read: the
// request is sent and its headers received by Open, the body comes on Read.
// User agent "AutoUpdateAgent", no cached answer (always from the server),
// redirects followed; https addresses are verified.
class UpdateRequest {
 public:
  // Nothing when the address is malformed or the server cannot be reached.
  static std::unique_ptr<UpdateRequest> Open(const std::string& url);
  ~UpdateRequest();
  UpdateRequest(const UpdateRequest&) = delete;
  UpdateRequest& operator=(const UpdateRequest&) = delete;

  // Up to size bytes of the body: the count, 0 at its end, -1 on failure.
  long Read(char* buffer, size_t size);

  struct State;

 private:
  UpdateRequest() = default;
  std::unique_ptr<State> state_;
};

// The address as a browser would send it: bytes that a URL cannot hold are
// percent-encoded before the "?" or "#"; nothing after it is touched.
// Empty when the address is not an http(s) URL.
std::string CanonicalizeUrl(const std::string& url);
