// Where the program keeps its files: the program folder (the folder of the
// executable, where the installed protocol files lie), the per-user
// settings folder ($XDG_CONFIG_HOME, or ~/.config, followed by the company,
// product and version folders) and the per-user data folder of the files a
// run writes (captures, event logs: $XDG_DATA_HOME, or ~/.local/share,
// followed by "Kestrix").
//
// Every folder text ends with "/". Tests point any of them elsewhere.
#pragma once

#include "platform/cstring.h"

// The folder of the running executable, from /proc/self/exe; "./" when that
// cannot be read.
CString ProgramFolder();
// Replaces the program folder for the rest of the process (tests); an empty
// text returns to the executable's folder. A missing trailing "/" is added.
void OverrideProgramFolder(const CString& folder);

// The user's configuration base: $XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config, else the password entry's home + "/.config".
CString UserConfigFolder();

// The program's per-user settings folder, "<UserConfigFolder>/Veltrona/
// Kestrix/1.0.0.0/". Created (with its parents, mode 0700 for the new ones)
// when missing; creation failures are left for the file operation that
// follows to report.
CString SettingsFolder();
// Replaces the settings folder (tests); empty returns to the default.
void OverrideSettingsFolder(const CString& folder);

// The full path of a file in the settings folder.
CString GetSettingsPath(const CString& fileName);

// The user's data base: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share, else the password entry's home + "/.local/share".
CString UserDataFolder();

// The program's per-user data folder, "<UserDataFolder>/Kestrix/": where
// capture and event-log files go unless the user names a folder. Created
// (mode 0700 for the new folders) when missing.
CString DataFolder();
// Replaces the data folder (tests); empty returns to the default.
void OverrideDataFolder(const CString& folder);

// Where a capture or event-log file name leads: an absolute path stays as it
// is, a relative one (a bare name such as "Capture.cpt") lies in the data
// folder, never in the current directory. With createFolder the data
// folder is made when missing; an empty name stays empty.
CString ResolveDataPath(const CString& name, bool createFolder);
