// The windowless commands of "Norvane.exe" that set the product up, repair it and remove it:
// "install", "update", "uninstall", "service" and "startsrv". Each runs once and returns the
// program's exit status; every step logs its own failure and the next step still runs.
//
// "Norvane.exe" carries the other programs as its resources: "BIN_SVC" (written as
// "Norvane_srv.exe"), "BIN_TRAY" ("Norvane_Tray.exe"), "BIN_NVDATA" ("BIN_NVDATA.HCF") and the
// default settings "CONFIG"; the driver comes out of the service file ("BIN_DRV").
#pragma once

namespace nv {

// Sets the whole product up from the running program's folder: settings, files and their
// rights, the service (registered, started), the boot and login entries, the tray.
int RunInstall();
// After the service put a new "Norvane.exe" in place: stops the tray and the service, writes
// the components again, starts the service and the tray of the logged-on user.
int RunUpdate();
// Removes the product: the trays end, the service unloads its driver and is deleted, then
// the settings, the files, the folders and the entries go.
int RunUninstall();
// "service": registers the service when "Norvane_srv.exe" exists and starts it.
int RunRegisterService();
// "startsrv": starts the service when it is installed, waiting until it has started.
int RunStartService();

// Steps of the commands, for their tests.
// Writes the three programs' files and the driver from the resources; false when one failed.
bool ExtractComponents();
// Registers the service when missing (identity, description, automatic start) and starts it.
bool RegisterService();
// Starts the service when it is installed; one that runs counts as started.
bool StartInstalledService(bool waitRunning);

}  // namespace nv
