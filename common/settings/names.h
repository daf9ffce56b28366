// Every name and code the programs of the system share: files of the program folder, the
// settings key and its values, named events and mutexes, the pipe and the filter port, the
// services, window classes, registered messages and their codes.
#pragma once

namespace nv {

// Program folder.
inline constexpr const char* kCenterExe = "Norvane.exe";
inline constexpr const char* kTrayExe = "Norvane_Tray.exe";
inline constexpr const char* kServiceExe = "Norvane_srv.exe";
inline constexpr const char* kLogViewerExe = "KW2.EXE";  // the debug log viewer
// The data files sit directly in the program folder: settings.cpp joins each name to
// ProgramFolder(), so UserProcsPath() is the folder followed by USER_PROCDATA.TXT.
inline constexpr const char* kSystemDataFile = "BIN_NVDATA.HCF";
inline constexpr const char* kUserDataFile = "USER_NVDATA.TXT";
inline constexpr const char* kUserProcsFile = "USER_PROCDATA.TXT";
// Folder names end with a backslash, so ProgramFolder() plus one of these names is itself a folder
// path, ready for a file name to be appended.
inline constexpr const char* kUpdateFolder = "Update\\";
inline constexpr const char* kInfoFolder = "Info\\";
inline constexpr const char* kLanguagesFolder = "Languages\\";
// Joined with kValLanguageVerSuffix to name a settings value, giving NV1_Language_Ver.
inline constexpr const char* kLanguagePackPrefix = "NV1";
inline constexpr const char* kLanguageActFolder = "NV1LanguageAct\\";
inline constexpr const char* kDriverFile = "nv_prot.sys";

// Settings.
inline constexpr const char* kSettingsKey = "Software\\Norvane";
// Unlike kSettingsKey, this key name ends with a backslash.
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run\\";
inline constexpr const char* kRunValue = "Norvane";
// Holds one of the ProtectionMode values as decimal text. When the value is absent, ReadInt writes
// the caller's default here.
inline constexpr const char* kValProtectionMode = "ProtectionMode";
// Stored as an 8-byte double day count through WriteDateTime; if it is written as text,
// ReadDateTime treats it as absent.
inline constexpr const char* kValRunTrayNext = "RunTrayNext";
// Holds PasswordValueText of the hash as a signed decimal. A 0, text that is not a number, or
// kPasswordResetValue all mean no password.
inline constexpr const char* kValPassword = "Password";
// Filled on first use by InstallationId, which writes back the id it makes.
inline constexpr const char* kValUid = "UID";
inline constexpr const char* kValDistId = "DISTID";
inline constexpr const char* kValShowStartupScreen = "ShowStartupScreen";
// AutoUpdate and SendStats are read as flags: ReadFlag counts only the text 1 as on, and an absent
// value as off.
inline constexpr const char* kValAutoUpdate = "AutoUpdate";
inline constexpr const char* kValSendStats = "SendStats";
inline constexpr const char* kValUseProxy = "UseProxy";
inline constexpr const char* kValProxyServer = "ProxyServer";
inline constexpr const char* kValProxyPort = "ProxyPort";
inline constexpr const char* kValProxyUser = "ProxyUser";
inline constexpr const char* kValProxyPassword = "ProxyPassword";
inline constexpr const char* kValLastUpdate = "LastUpdate";
inline constexpr const char* kValLastAutoUpdate = "LastAutoUpdate";
inline constexpr const char* kValLastFPCheck = "LastFPCheck";
inline constexpr const char* kValInfoFile = "InfoFile";
inline constexpr const char* kValInstalled = "Installed";
inline constexpr const char* kValCloseApp = "CloseApp";
inline constexpr const char* kValLastPath = "LastPath";
// There are seven such values, Stat1 to Stat7. ReadInt on text that is not a number, such as many,
// gives the default and leaves the text as it is.
inline constexpr const char* kValStatPrefix = "Stat";  // followed by the day number 1..7
inline constexpr const char* kValStatLast = "StatLast";
inline constexpr const char* kValLanguage = "Language";
inline constexpr const char* kValLanguageVerSuffix = "_Language_Ver";  // after the pack prefix
inline constexpr const char* kValTransMode = "TransMode";
inline constexpr const char* kValHelpUrl = "HelpURL";
inline constexpr const char* kValAboutUrl = "AboutURL";
inline constexpr const char* kValReferUrl = "ReferURL";
inline constexpr const char* kValConfigUrl = "ConfigURL";
inline constexpr const char* kValMoreInfoUrl = "MoreInfoURL";
inline constexpr const char* kValInstallUrl = "InstallURL";
inline constexpr const char* kValLearnModifyUrl = "LearnModifyURL";
inline constexpr const char* kValLearnDeleteUrl = "LearnDeleteURL";
inline constexpr const char* kValDbCountUrl = "DBCountURL";
inline constexpr const char* kValInfoUrl = "InfoURL";
inline constexpr const char* kValLearnHowUrl = "LearnHowURL";

// The product's web site and search site (with the trailing slash).
inline constexpr const char* kProductSite = "https://www.norvane.com/";
inline constexpr const char* kSearchSite = "https://search.norvane.com/";

// Protection modes ("ProtectionMode").
enum ProtectionMode { kModeDisabled = 0, kModeAsk = 1, kModeDenyReport = 2, kModeDeny = 3 };
// The defaults each program passes to ReadInt: the service 0 (kModeDisabled), tray and center 1
// (kModeAsk), install 2 (kModeDenyReport). Whichever program reads first while the value is absent
// writes its own default.
inline constexpr int kServiceModeDefault = 0;
inline constexpr int kUserModeDefault = 1;  // tray and center
inline constexpr int kInstallModeDefault = 2;

// Named kernel objects. Global events get "Global\" in front when opened.
inline constexpr const char* kServiceRunMutex = "Global\\NV_SERVICE_RUN_MUTEX";
inline constexpr const char* kReportLogMutex = "NV_REPORTLOGMUTEX";
// Global: the unpacked pack folder is shared by every session.
inline constexpr const char* kInitLangMutex = "Global\\InitLang_SetLangID_NV1";
inline constexpr const char* kEvSrvReady = "hcSrvReady";
inline constexpr const char* kEvRefreshConfigService = "evNorvaneRefreshConfigService";
inline constexpr const char* kEvStopService = "evNorvaneStopService";
inline constexpr const char* kEvUpdateService = "evNorvaneUpdateService";
inline constexpr const char* kEvUninstall = "evNorvaneUninstall";
inline constexpr const char* kEvRefreshSystemData = "evNorvaneRefreshSystemData";
inline constexpr const char* kEvRefreshUserData = "evNorvaneRefreshUserData";
inline constexpr const char* kEvRefreshUserProcs = "evNorvaneRefreshUserProcs";
inline constexpr const char* kEvRefreshTrayStart = "evNorvaneRefreshTrayStart";
inline constexpr const char* kEvStopTray = "evNorvaneStopTray";                 // session event
inline constexpr const char* kEvRefreshConfigTray = "evNorvaneRefreshConfigTray";  // session event
inline constexpr const char* kEvRefreshConfigCenter = "evNorvaneRefreshConfigCenter";  // session event
inline constexpr const char* kServicePipe = "HCService";
inline constexpr const char* kFilterPort = "\\NV_Prot_Port";

// Services.
inline constexpr const char* kServiceName = "NV_Service";
inline constexpr const char* kServiceDisplayName = "Norvane Deletion Prevention Service";
inline constexpr const char* kServiceDescription =
    "Norvane helps keep your operating system stable and protect important programs, documents and files "
    "from being deleted by viruses, other users on your computer or even by mistake.";
inline constexpr const char* kDriverServiceName = "nv_prot";
inline constexpr const char* kDriverDisplayName = "Norvane Filter Driver";

// Windows and messages.
inline constexpr const char* kCenterWindowClass = "classNorvaneCenter";
inline constexpr const char* kTrayWindowClass = "classNorvaneTray";
inline constexpr const char* kPropStartup = "propNorvaneStartup";
// Names of registered messages; the wParam codes below say what each message asks for.
inline constexpr const char* kMsgCenter = "wmNorvaneCenter";
inline constexpr const char* kMsgTray = "wmNorvaneTray";

// wParam codes of "wmNorvaneCenter".
enum CenterMessage {
    kCenterClose = 0, kCenterShowPage = 1, kCenterShowMode = 2, kCenterVersionChecked = 3,
    kCenterVersionCheckFailed = 4, kCenterVersionProgress = 5, kCenterDefinitionsUpdated = 6,
    kCenterUpdateDownloaded = 7, kCenterShowInfoPage = 8, kCenterProcsChanged = 9,
};
// wParam codes of "wmNorvaneTray".
enum TrayMessage {
    // Codes 4 to 9 are unassigned; the update codes start at 10.
    kTrayEnd = 0, kTrayShowMode = 1, kTrayNextQuestion = 2, kTrayServiceState = 3,
    kTrayUpdateInstalling = 10, kTrayUpdateInstalled = 11,
};
// lParam bits of kTrayServiceState.
inline constexpr int kServiceNotRunning = 1;
// These are bits, so both can be set: an lParam of 3 means not running and not installed.
inline constexpr int kServiceNotInstalled = 2;

}  // namespace nv
