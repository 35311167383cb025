/*
 * veskal_bitlocker.cpp -- BitLocker volumes in the tool: opening and
 * unlocking them before the mount, the decrypted device the mount uses,
 * and the bitlocker-info and bitlocker-key commands.
 */
#include "veskal_bitlocker.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Opens, unlocks and reports on a BitLocker volume through the ntfs_bde calls, with the state of
// the run carried in veskal_run_state. veskal_bitlocker_unlock comes first: it opens
// run->target_dev, unlocks it with a clear key or a secret line, and leaves the handle in
// run->bde. veskal_bitlocker_device and veskal_cmd_bitlocker_key both work on that handle, so they
// need a successful unlock before them. veskal_cmd_bitlocker_info only probes run->target_dev and
// needs no secret. Library results become messages through veskal_bde_text, and each command picks
// its own exit code.
const uint32_t HEAD_READ = 4096; /* what bitlocker-key reads of the decrypted volume */

const char *method_name(uint32_t method)
{
    switch (method) {
    case NTFS_BDE_AES128_DIFFUSER:
        return "AES-CBC 128 with diffuser";
    case NTFS_BDE_AES256_DIFFUSER:
        return "AES-CBC 256 with diffuser";
    case NTFS_BDE_AES128_CBC:
        return "AES-CBC 128";
    case NTFS_BDE_AES256_CBC:
        return "AES-CBC 256";
    case NTFS_BDE_XTS128:
        return "AES-XTS 128";
    case NTFS_BDE_XTS256:
        return "AES-XTS 256";
    default:
        return "unknown";
    }
}

/*
 * The volume description as one printable line. It comes from the volume's
 * metadata, so control characters (C0, DEL and the UTF-8 encoded C1 range)
 * are shown as "?": a description must neither break the one-line-per-value
 * report nor send escape sequences to a terminal.
 */
void print_description(FILE *out, const char *text)
{
    // Unsigned bytes keep the range tests right: as plain char, a byte such as 0xC2 could be
    // negative and would pass for a control character.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; p[i] != 0; i++) {
        unsigned char c = p[i];
        // C2 9B (an encoded C1 control) gives one "?" for its two bytes, while C2 A9 is passed
        // through unchanged. Looking at p[i + 1] stays inside the string, because at worst it is
        // the terminating zero, which fails the range test.
        if (c < 0x20 || c == 0x7F) {
            std::fputc('?', out);
        } else if (c == 0xC2 && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) {
            std::fputc('?', out);
            i++;
        } else {
            std::fputc(c, out);
        }
    }
}

void say(veskal_run_state *run, int result)
{
    std::fprintf(run->err, "veskal: %s: %s\n", run->settings->target, veskal_bde_text(result));
}

} // namespace

void veskal_wipe(void *p, size_t n)
{
    // Writes through a volatile pointer may not be dropped as dead stores, which could happen to a
    // plain memset on a buffer that is not read again.
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n--)
        *v++ = 0;
}

const char *veskal_bde_text(int result)
{
    switch (result) {
    case NTFS_BDE_EDAMAGED:
        return "the BitLocker metadata of this volume is damaged";
    case NTFS_BDE_EUNSUP:
        return "this BitLocker layout is not supported (Windows Vista, or an unknown cipher)";
    case NTFS_BDE_EDECRYPTED:
        return "this BitLocker volume is fully decrypted, but BitLocker was not turned off on it. Attach it to "
               "Windows to let BitLocker finish (or run \"manage-bde -off\" there); it then opens here as a plain "
               "NTFS volume";
    case NTFS_BDE_ENOPROT:
        return "this volume cannot be opened that way (it has no such protector)";
    case NTFS_BDE_EKEY:
        return "the password or recovery key is not the right one";
    case NTFS_BDE_ENOTBDE:
        return "this is not a BitLocker volume";
    case NTFS_EINVAL:
        return "that is not a well-formed recovery key (48 digits in eight groups)";
    default:
        break;
    }
    // Only BitLocker results without a text of their own get this far; they lie at -10000 and
    // below. Anything above that is a general result, and veskal_result_text words it.
    if (result <= -10000)
        return "BitLocker error";
    return veskal_result_text(result);
}

size_t veskal_read_secret(int fd, char *buffer, size_t capacity)
{
    if (capacity == 0)
        return 0;
    size_t length = 0;
    // One byte stays free for the terminating zero: with a capacity of 512, at most 511 bytes are
    // stored. A capacity of 1 skips the loop and gives an empty string.
    while (length + 1 < capacity) {
        char c = 0;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input and a read error end the line just as a newline does, so the caller gets
        // whatever was read before them, possibly nothing.
        if (n <= 0 || c == '\n') {
            veskal_wipe(&c, sizeof c);
            break;
        }
        buffer[length++] = c;
        veskal_wipe(&c, sizeof c);
    }
    // A line that ends in CR LF would otherwise carry the CR into the password. A line of nothing
    // but carriage returns comes out with length 0.
    while (length > 0 && buffer[length - 1] == '\r')
        buffer[--length] = 0;
    buffer[length] = 0;
    return length;
}

int veskal_bitlocker_unlock(veskal_run_state *run)
{
    const veskal_settings *s = run->settings;
    ntfs_bde *bde = nullptr;
    int rc = ntfs_bde_open(&run->target_dev, &bde);
    if (rc < 0) {
        say(run, rc);
        return VESKAL_EXIT_ERROR;
    }
    ntfs_bde_info info;
    ntfs_bde_info_of(bde, &info);

    // A negative descriptor means that no secret was offered, which leaves the clear key as the
    // only way in.
    if (s->bitlocker_fd < 0) {
        if (!(info.protectors & NTFS_BDE_PROT_CLEAR)) {
            std::fprintf(run->err,
                         "veskal: %s is locked with BitLocker. Give its password (--bitlocker-fd) or its recovery "
                         "key (--bitlocker-fd with --bitlocker-recovery).\n",
                         s->target);
            ntfs_bde_close(bde);
            return VESKAL_EXIT_LOCKED;
        }
        /* Protection is suspended: the clear key opens the volume. */
        rc = ntfs_bde_unlock_clear(bde);
    } else {
        char line[VESKAL_SECRET_MAX + 1];
        size_t length = veskal_read_secret(s->bitlocker_fd, line, sizeof line);
        // An empty line is refused before any unlock is tried, so it counts as a usage error and
        // not as a wrong key.
        if (length == 0) {
            veskal_wipe(line, sizeof line);
            std::fprintf(run->err, "veskal: no password was given on descriptor %d\n", s->bitlocker_fd);
            ntfs_bde_close(bde);
            return VESKAL_EXIT_USAGE;
        }
        rc = s->bitlocker_recovery ? ntfs_bde_unlock_recovery(bde, line) : ntfs_bde_unlock_password(bde, line);
        // The line is wiped before rc is looked at, so none of the returns below can leave the
        // secret on the stack.
        veskal_wipe(line, sizeof line);
    }
    // Only the path with a secret gets this wording. Damage met while using the clear key goes to
    // the general branch below and its text from veskal_bde_text.
    if (rc == NTFS_BDE_EDAMAGED && s->bitlocker_fd >= 0) {
        /* Not a wrong secret: what it opens (or the data to open it with) does not check. */
        std::fprintf(run->err,
                     "veskal: %s: the BitLocker metadata of this volume is damaged: the key data for this password "
                     "or recovery key does not check (the secret is not what failed; another protector of the "
                     "volume may still open it)\n",
                     s->target);
        ntfs_bde_close(bde);
        return VESKAL_EXIT_ERROR;
    }
    if (rc < 0) {
        say(run, rc);
        ntfs_bde_close(bde);
        return rc == NTFS_BDE_EKEY ? VESKAL_EXIT_WRONG_KEY : VESKAL_EXIT_ERROR;
    }
    // From here run->bde holds the open handle; the error returns after a successful open close it
    // themselves and leave run->bde alone.
    run->bde = bde;
    return 0;
}

int veskal_bitlocker_device(veskal_run_state *run, bool writing)
{
    int rc = ntfs_bde_device(run->bde, writing ? 1 : 0, &run->mount_dev);
    if (rc < 0) {
        say(run, rc);
        return VESKAL_EXIT_ERROR;
    }
    // A device without a write function can only be read. Testing this here stops a writing
    // command before the mount.
    if (writing && !run->mount_dev.write) {
        std::fprintf(run->err,
                     "veskal: %s was being encrypted (or decrypted) when it was removed from Windows; such a volume "
                     "is only read here.\n",
                     run->settings->target);
        return VESKAL_EXIT_ERROR;
    }
    return 0;
}

int veskal_cmd_bitlocker_info(veskal_run_state *run)
{
    FILE *out = run->out;
    ntfs_bde_info info;
    int rc = ntfs_bde_probe(&run->target_dev, &info);
    if (rc == NTFS_BDE_ENOTBDE) {
        std::fprintf(out, "bitlocker:         no\n");
        return std::fflush(out) == 0 ? VESKAL_EXIT_OK : VESKAL_EXIT_ERROR;
    }
    // Two failures still go on to the report: for an unsupported or a fully decrypted volume info
    // is printed as usual, and a "supported: no" line at the end tells why it cannot be opened.
    if (rc < 0 && rc != NTFS_BDE_EUNSUP && rc != NTFS_BDE_EDECRYPTED) {
        say(run, rc);
        return VESKAL_EXIT_ERROR;
    }
    const uint32_t p = info.protectors;
    std::fprintf(out, "bitlocker:         yes\n");
    std::fprintf(out, "cipher:            %s\n", method_name(info.method));
    // Each name brings its own leading blank, so the label is padded one column less than the
    // others and the first name still lines up with their values.
    std::fprintf(out, "protectors:       %s%s%s%s%s%s\n", p & NTFS_BDE_PROT_PASSWORD ? " password" : "",
                 p & NTFS_BDE_PROT_RECOVERY ? " recovery-key" : "", p & NTFS_BDE_PROT_CLEAR ? " suspended" : "",
                 p & NTFS_BDE_PROT_TPM ? " tpm" : "", p & NTFS_BDE_PROT_STARTUP ? " startup-key" : "",
                 p == 0 ? " none" : "");
    std::fprintf(out, "partly encrypted:  %s\n", info.partly_encrypted ? "yes" : "no");
    std::fprintf(out, "description:       ");
    // print_description runs to the first zero byte, so one is forced into the last place of the
    // array.
    info.description[sizeof info.description - 1] = 0;
    print_description(out, info.description);
    std::fprintf(out, "\nidentifier:        ");
    for (uint8_t b : info.guid)
        std::fprintf(out, "%02x", b);
    std::fprintf(out, "\n");
    if (rc == NTFS_BDE_EUNSUP)
        std::fprintf(out, "supported:         no\n");
    if (rc == NTFS_BDE_EDECRYPTED)
        std::fprintf(out, "supported:         no (fully decrypted)\n");
    if (std::fflush(out) != 0) {
        std::fprintf(run->err, "veskal: bitlocker-info: %s\n", veskal_result_text(veskal_errno_result(errno)));
        return VESKAL_EXIT_ERROR;
    }
    return VESKAL_EXIT_OK;
}

int veskal_cmd_bitlocker_key(veskal_run_state *run)
{
    /* A BitLocker drive can hold FAT or exFAT: its key would be of no use here. */
    ntfs_device dev;
    // The size is tested first so that the read stays inside the volume. Only a head that was read
    // and lacks the NTFS signature refuses the key; when the device cannot be had, is too small or
    // fails to read, the check is passed over and the export goes on.
    if (ntfs_bde_device(run->bde, 0, &dev) == 0 && dev.size >= HEAD_READ) {
        uint8_t head[HEAD_READ];
        if (dev.read(dev.context, 0, head, sizeof head) >= 0 && !ntfs_boot_is_signature(head)) {
            std::fprintf(run->err,
                         "veskal: %s was unlocked, but the volume inside is not NTFS (BitLocker on an exFAT or "
                         "FAT32 drive): it cannot be opened here.\n",
                         run->settings->target);
            return VESKAL_EXIT_NOT_NTFS;
        }
    }

    uint8_t blob[96];
    // length goes in as the room in blob and comes back as the number of key bytes.
    size_t length = sizeof blob;
    int rc = ntfs_bde_export_key(run->bde, blob, &length);
    static const char digits[] = "0123456789abcdef";
    // Two digits for each of the 96 bytes and one newline make 193 characters. There is no
    // terminating zero, since fwrite is given the count.
    char text[2 * sizeof blob + 1];
    size_t n = 0;
    if (rc == 0) {
        for (size_t i = 0; i < length && i < sizeof blob; i++) {
            // The high half comes first: 0x3F is written as "3f".
            text[n++] = digits[blob[i] >> 4];
            text[n++] = digits[blob[i] & 15];
        }
    }
    text[n++] = '\n';
    veskal_wipe(blob, sizeof blob);
    size_t written = std::fwrite(text, 1, n, run->out);
    veskal_wipe(text, sizeof text);
    int flushed = std::fflush(run->out);
    if (rc < 0) {
        say(run, rc);
        return VESKAL_EXIT_ERROR;
    }
    // A short write or a failed flush means the key may not have arrived whole, so it must not end
    // in success.
    if (written != n || flushed != 0) {
        std::fprintf(run->err, "veskal: bitlocker-key: %s\n", veskal_result_text(veskal_errno_result(errno)));
        return VESKAL_EXIT_ERROR;
    }
    return VESKAL_EXIT_OK;
}
