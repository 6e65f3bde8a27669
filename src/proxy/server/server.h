#pragma once

namespace proxy {

// The proxy server thread: listens on CONFIG/Port, or on random ports from
// 4096 to 9095 (written back to CONFIG/Port) while that cannot be opened.
void ProxyServerThread();

// Serves on port until the socket layer fails; then false.
bool RunProxyServer(int port);

}  // namespace proxy
