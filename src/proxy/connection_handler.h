#pragma once

class Socket;

// A worker thread's whole life: one request on the accepted socket (which
// it owns and destroys), then the connection is closed. 1 when no request
// line arrived, else 0.
int ConnectionHandler(Socket* socket);
