/*
 * vault_reference.h -- an independent reader and writer of vault files,
 * written in Python with the `cryptography` package from the file layout
 * alone, so that our code is checked against a second implementation and
 * not against itself.
 *
 *   read VAULT PASSWORD OUTDIR     unpack records into OUTDIR (times set)
 *   write VAULT PASSWORD NAME ROUNDS ITEM...   pack items (sorted walk)
 *
 * Exit 0 on success; 3 for a wrong password; 4 for any damage.
 */
#ifndef CORVANE_TEST_VAULT_REFERENCE_H
#define CORVANE_TEST_VAULT_REFERENCE_H

/* Holds a Python script as one raw string, which the vault tests write to disk and run with
   python3. The reader derives the key from the password, salt and rounds, then opens each chunk
   with the nonce prefix plus a big-endian counter, binding the header's hash, a little-endian
   counter and a final flag as associated data. It tries flag 0 first and flag 1 after a failed
   tag; if both fail, chunk 0 means a wrong password and a later one means damage. Times are set in
   reverse record order, so a folder gets its time after its contents are written. */
inline const char *kVaultReferencePy = R"PY(
import hashlib, os, struct, sys, uuid
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.exceptions import InvalidTag

CHUNK = 1 << 20

def key_of(password, salt, rounds):
    return hashlib.pbkdf2_hmac('sha256', password.encode('utf-8'), salt, rounds, 32)

def read_vault(path, password, outdir):
    data = open(path, 'rb').read()
    if data[:8] != b'CRVNEVT1' or data[8:10] != b'\x01\x01':
        sys.exit(4)
    rounds, = struct.unpack_from('<I', data, 10)
    salt = data[14:30]; prefix = data[46:54]
    n, = struct.unpack_from('<H', data, 54)
    header = data[:56 + n]
    hh = hashlib.sha256(header).digest()
    aes = AESGCM(key_of(password, salt, rounds))
    pos = 56 + n; c = 0; plain = b''; final = False
    while not final:
        L, = struct.unpack_from('<I', data, pos); pos += 4
        body = data[pos:pos + L]; pos += L
        nonce = prefix + struct.pack('>I', c)
        try:
            plain += aes.decrypt(nonce, body, hh + struct.pack('<I', c) + b'\x00')
        except InvalidTag:
            try:
                plain += aes.decrypt(nonce, body, hh + struct.pack('<I', c) + b'\x01')
                final = True
            except InvalidTag:
                sys.exit(3 if c == 0 else 4)
        c += 1
    if pos != len(data):
        sys.exit(4)
    p = 0; stamps = []
    while True:
        t = plain[p]; p += 1
        if t == 0:
            break
        ln, = struct.unpack_from('<H', plain, p); p += 2
        rel = plain[p:p + ln].decode('utf-8'); p += ln
        mtime, = struct.unpack_from('<d', plain, p); p += 8
        target = os.path.join(outdir, rel)
        if t == 1:
            os.makedirs(target, exist_ok=True)
        else:
            size, = struct.unpack_from('<q', plain, p); p += 8
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, 'wb') as f:
                f.write(plain[p:p + size])
            p += size
        stamps.append((target, mtime))
    for target, mtime in reversed(stamps):
        os.utime(target, ns=(round(mtime * 1e9), round(mtime * 1e9)))

def records_of(item, name, out):
    st = os.stat(item)
    if os.path.isdir(item):
        out.append(struct.pack('<B', 1) + enc(name) + struct.pack('<d', st.st_mtime_ns / 1e9))
        for child in sorted(os.listdir(item)):
            records_of(os.path.join(item, child), name + '/' + child, out)
    else:
        body = open(item, 'rb').read()
        out.append(struct.pack('<B', 2) + enc(name) + struct.pack('<d', st.st_mtime_ns / 1e9)
                   + struct.pack('<q', len(body)) + body)

def enc(name):
    b = name.encode('utf-8')
    return struct.pack('<H', len(b)) + b

def write_vault(path, password, name, rounds, items):
    salt = os.urandom(16); prefix = os.urandom(8); vid = uuid.uuid4().bytes
    nb = name.encode('utf-8')
    header = b'CRVNEVT1\x01\x01' + struct.pack('<I', rounds) + salt + vid + prefix + struct.pack('<H', len(nb)) + nb
    hh = hashlib.sha256(header).digest()
    aes = AESGCM(key_of(password, salt, rounds))
    recs = []
    for item in items:
        records_of(item, os.path.basename(item.rstrip('/')), recs)
    plain = b''.join(recs) + b'\x00'
    pieces = [plain[i:i + CHUNK] for i in range(0, len(plain), CHUNK)]
    with open(path, 'wb') as f:
        f.write(header)
        for c, piece in enumerate(pieces):
            flag = b'\x01' if c == len(pieces) - 1 else b'\x00'
            sealed = aes.encrypt(prefix + struct.pack('>I', c), piece, hh + struct.pack('<I', c) + flag)
            f.write(struct.pack('<I', len(sealed)) + sealed)

if sys.argv[1] == 'read':
    read_vault(sys.argv[2], sys.argv[3], sys.argv[4])
else:
    write_vault(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6:])
)PY";

#endif
