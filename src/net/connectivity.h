#pragma once
#include <string>

// The connection state as text lines (CR LF); true only for a LAN
// connection without a modem.
bool DescribeConnection(std::string& text);
