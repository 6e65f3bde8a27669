#pragma once

// The configuration file and the product settings written into it.
inline constexpr char kConfigFile[] = "data/stremoconfig.ini";
inline constexpr char kDefaultServer[] = "tv.stremora.example";
inline constexpr char kDefaultUpdateBase[] = "http://tv.stremora.example/download/";
inline constexpr char kReportAddress[] = "support@stremora.example";
inline constexpr char kDefaultPort[] = "8090";
inline constexpr char kDefaultCacheSize[] = "1073741824";
