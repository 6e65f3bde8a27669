#pragma once

// The debug switch: set at start when CONFIG/Debug is non-empty, never cleared.
extern bool DebugEnabled;

// (Re)creates "data/logs/cacheLog.txt" empty and keeps it open as the debug log.
void OpenDebugLog();

// Appends one formatted message to the debug log as one piece and flushes
// it; does nothing (and formats nothing) while no debug log is open. Line
// feeds are written as CR LF; the arguments are never used as a format.
void LogCache(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A failure and its cause, one line: on standard error (a desktop
// session's journal keeps it) prefixed with "stremora: ", and as it stands
// in the debug log when that is open.
void LogFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
