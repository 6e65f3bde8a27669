#pragma once

// The built-in English texts of GetLangText, each with its key: every text
// the program shows. A language file's section TEXT may replace any of them;
// the German and French files shipped in share/<program>/lang/ hold them all
// (tests/core/command_line_test.cpp checks that against this file).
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
// Shown in place of a movie the service did not deliver.
inline constexpr char kServiceUnreachableKey[] = "WARNING_SERVICE";
inline constexpr char kServiceUnreachable[] =
    "tavlox Stremora TV cannot reach its service just now.\n"
    "Please check your internet connection: the player starts by itself as soon as the service answers.";

// The player window's context menu and system menu ("&" marks the mnemonic).
inline constexpr char kMenuSubtitlesKey[] = "MENU_SUBTITLES";
inline constexpr char kMenuSubtitles[] = "S&ubtitles";
inline constexpr char kMenuDisplayLowKey[] = "MENU_DISPLAY_LOW";
inline constexpr char kMenuDisplayLow[] = "Display L&ow";
inline constexpr char kMenuDisplayMediumKey[] = "MENU_DISPLAY_MEDIUM";
inline constexpr char kMenuDisplayMedium[] = "Display M&edium";
inline constexpr char kMenuDisplayHighKey[] = "MENU_DISPLAY_HIGH";
inline constexpr char kMenuDisplayHigh[] = "Display H&igh";
inline constexpr char kMenuDisplayBestKey[] = "MENU_DISPLAY_BEST";
inline constexpr char kMenuDisplayBest[] = "Display B&est";
inline constexpr char kMenuFullscreenKey[] = "MENU_FULLSCREEN";
inline constexpr char kMenuFullscreen[] = "F&ullscreen";
inline constexpr char kMenuExitKey[] = "MENU_EXIT";
inline constexpr char kMenuExit[] = "E&xit";
inline constexpr char kMenuAboutKey[] = "MENU_ABOUT";
inline constexpr char kMenuAbout[] = "&About...";

// The About box: its caption and the line under the product line.
inline constexpr char kAboutCaptionKey[] = "ABOUT";
inline constexpr char kAboutCaption[] = "About";
inline constexpr char kAboutSecondLineKey[] = "ABOUT_COPYRIGHT";
inline constexpr char kAboutSecondLine[] = "Copyright (C) tavlox";

// Why the session is asked not to blank the screen (the desktop may show it).
inline constexpr char kInhibitReasonKey[] = "INHIBIT_REASON";
inline constexpr char kInhibitReason[] = "Watching TV";

// The buttons of message boxes and of the About box.
inline constexpr char kButtonOkKey[] = "BUTTON_OK";
inline constexpr char kButtonOk[] = "OK";
inline constexpr char kButtonYesKey[] = "BUTTON_YES";
inline constexpr char kButtonYes[] = "&Yes";
inline constexpr char kButtonNoKey[] = "BUTTON_NO";
inline constexpr char kButtonNo[] = "&No";

// Not a text the user sees but the single-instance lock's name: the shipped
// language files leave it out, so that instances in different languages
// still find each other.
inline constexpr char kProductMutexKey[] = "PRODUCT_MUTEX";
inline constexpr char kProductMutex[] = "tavlox Stremora TV";

}  // namespace text
