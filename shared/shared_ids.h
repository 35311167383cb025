/*
 * shared_ids.h -- names that the application and the file-system extension
 * must agree on.
 */
#ifndef CORVANE_SHARED_IDS_H
#define CORVANE_SHARED_IDS_H

#include <cstdint>

/* The app-group container both deliverables share. */
inline constexpr const char *kAppGroupIdentifier = "K3W8TZ61VN.ca.tevo.corvane";
/* The keychain access group of the BitLocker session key. */
inline constexpr const char *kKeychainAccessGroup = "K3W8TZ61VN.ca.tevo.corvane.keys";
/* The keychain service of the BitLocker session key. */
inline constexpr const char *kBitLockerSessionService = "ca.tevo.corvane.bitlocker.session";
/* Every notification name begins with this, then the kind and ".". */
inline constexpr const char *kNotifyNamePrefix = "ca.tevo.corvane.";

/* Compiled into both deliverables; the extension posts it in its trace
 * values so the application can tell a stale extension. */
inline constexpr uint32_t kBuildStamp = 0x78C40787u; /* 2026112903 */

#endif
