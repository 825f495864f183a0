// Where the program keeps its files: the program folder (the folder of the
// executable, where the installed protocol files lie) and the per-user
// settings folder ($XDG_CONFIG_HOME, or ~/.config, followed by the company,
// product and version folders).
//
// Both folder texts end with "/". Tests point either folder elsewhere.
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
