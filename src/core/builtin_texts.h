#pragma once

// The built-in English texts of GetLangText, each with its key. A language
// file's section TEXT may replace any of them.
namespace text {

inline constexpr char kFlashVersionKey[] = "WARNING_FLASHVERSION";
inline constexpr char kFlashVersion[] =
    "tavlox Stremora TV cannot detect your version of Adobe Flash installed, you may experience some issues when "
    "you use it.";
inline constexpr char kRunningKey[] = "WARNING_RUNNING";
inline constexpr char kRunning[] = "tavlox Stremora TV is already running";
inline constexpr char kUpdatedKey[] = "WARNING_UPDATED";
inline constexpr char kUpdated[] = "The application was updated and will be available next time you run it.";
inline constexpr char kUpdateKey[] = "WARNING_UPDATE";
inline constexpr char kUpdate[] = "An update is available. Do you want to install it now?";
inline constexpr char kPackageUpdateKey[] = "WARNING_UPDATE_PACKAGE";
inline constexpr char kPackageUpdate[] =
    "A newer version of tavlox Stremora TV is available. Please install it from your package source, for example "
    "through your system's software updates.";
inline constexpr char kConnectionKey[] = "WARNING_CONNECTION";
inline constexpr char kConnection[] =
    "tavlox StremoraTV Requires direct internet connection to fully function\n Please, check your internet settings.";
inline constexpr char kExitKey[] = "WARNING_EXIT";
inline constexpr char kExit[] = "Are you sure you want to exit tavlox Stremora?";

inline constexpr char kWarningCaptionKey[] = "WARNING";
inline constexpr char kWarningCaption[] = "Warning";
inline constexpr char kUpdaterCaptionKey[] = "UPDATER";
inline constexpr char kUpdaterCaption[] = "Updater";
inline constexpr char kUpdateCaptionKey[] = "UPDATE";
inline constexpr char kUpdateCaption[] = "Update";
inline constexpr char kProductNameKey[] = "PRODUCT_NAME";
inline constexpr char kProductName[] = "tavlox Stremora TV";
inline constexpr char kProductMutexKey[] = "PRODUCT_MUTEX";
inline constexpr char kProductMutex[] = "tavlox Stremora TV";

}  // namespace text
