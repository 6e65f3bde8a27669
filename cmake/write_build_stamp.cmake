# Writes OUT: the moment of this build in the form of the compiler's
# __DATE__ and __TIME__, "[Mmm dd yyyy:hh:mm:ss]" (day padded with a blank).
# string(TIMESTAMP) takes SOURCE_DATE_EPOCH when it is set, so a
# reproducible build gets the same stamp every time.
string(TIMESTAMP month "%b" UTC)
string(TIMESTAMP day "%d" UTC)
string(TIMESTAMP rest "%Y:%H:%M:%S" UTC)
string(REGEX REPLACE "^0" " " day "${day}")
set(text "// Generated at build time; names this build.\n#define STREMORA_BUILD_STAMP \"[${month} ${day} ${rest}]\"\n")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
