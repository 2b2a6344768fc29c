#pragma once

class QDBusConnection;

// Power-off and dial-up hang-up, asked of the system's services over D-Bus: logind powers the
// machine off, NetworkManager takes the dial-up lines down. Neither shows anything: a service
// that is absent, refuses (no permission, polkit) or does not answer in time makes the call
// return false, and the caller carries on as if nothing had been asked. GUI thread only; each
// call blocks for at most a few seconds per D-Bus request.

// Asks logind to power the machine off without asking the user for a password (nobody is there
// when the queue ends at night). True when logind accepted the request; the power-off itself
// then follows at logind's pace, usually by ending this program with SIGTERM.
[[nodiscard]] bool PowerOff();

// Takes down, through NetworkManager, every active connection that is a dial-up line: mobile
// broadband ("gsm", "cdma"), a DSL line ("pppoe", "adsl") or a Bluetooth dial-up ("bluetooth"
// whose settings say "dun"). Ethernet, Wi-Fi, Bluetooth networking, VPNs and the rest are left
// alone. True when there was at least one such line and every one of them was taken down.
[[nodiscard]] bool HangUpDialUp();

// The bus the two calls talk to: the system bus unless `bus` is set here (tests put a private
// bus with mocked services in its place). ResetSessionPowerBus goes back to the system bus.
void SetSessionPowerBus(const QDBusConnection& bus);
void ResetSessionPowerBus();
