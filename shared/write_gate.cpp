/*
 * write_gate.cpp -- coding, loading and writing "gate.plist".
 */
#include "write_gate.h"
#include "shared_ids.h"

namespace {

// Reads and rewrites the small settings record that says which volumes are locked or kept awake
// and whether BitLocker volumes may be written. Each setter loads the stored gate, changes its own
// fields in a copy and passes both to write_gate, which skips the write when nothing differs.
// Decoding is all or nothing, and a load that fails gives an empty gate. The forms without a
// container use the app group's.
bool decode_strings(const plist_value &v, std::vector<std::string> *out)
{
    if (v.kind != plist_value::ARRAY)
        return false;
    std::vector<std::string> list;
    for (const auto &item : v.array) {
        if (item.kind != plist_value::STRING)
            return false;
        list.push_back(item.string);
    }
    *out = std::move(list);
    return true;
}

plist_value encode_strings(const std::vector<std::string> &list)
{
    plist_value v = plist_value::make_array();
    for (const auto &s : list)
        v.array.push_back(plist_value::make_string(s));
    return v;
}

/* Writes gate unless the file already holds an equal one. */
bool write_gate(app_group_container &container, const WriteGate &old_gate, const WriteGate &new_gate)
{
    // A missing file loads as the empty gate, so equality alone does not show that anything is on
    // disk; without the file, even an equal gate is written.
    bool exists = container.available() && container.file_exists(kGateFileName);
    if (new_gate == old_gate && exists)
        return true;
    if (!container.available())
        return false;
    std::vector<uint8_t> bytes;
    // Encoding is finished before the file is touched, so a failure here leaves the old file in
    // place.
    if (!encodeWriteGateBinary(new_gate, &bytes))
        return false;
    return container.write_file(kGateFileName, bytes) == 0;
}

} // namespace

bool decodeWriteGate(const plist_value &value, WriteGate *out)
{
    if (value.kind != plist_value::DICTIONARY)
        return false;
    // Decoded into a local gate and moved to *out at the end, so the caller's gate is never half
    // filled.
    WriteGate gate;
    const plist_value *locked = value.find("lockedVolumes");
    if (!locked || !decode_strings(*locked, &gate.lockedVolumes))
        return false;
    // An absent key leaves the optional unset, but a key of another type rejects the whole record,
    // the locked list included.
    if (const plist_value *write = value.find("bitLockerWrite")) {
        if (write->kind != plist_value::BOOLEAN)
            return false;
        gate.bitLockerWrite = write->boolean;
    }
    if (const plist_value *awake = value.find("awakeVolumes")) {
        std::vector<std::string> list;
        if (!decode_strings(*awake, &list))
            return false;
        gate.awakeVolumes = std::move(list);
    }
    *out = std::move(gate);
    return true;
}

bool decodeWriteGate(const std::vector<uint8_t> &bytes, WriteGate *out)
{
    plist_value v;
    return plist_decode(bytes.data(), bytes.size(), &v) && decodeWriteGate(v, out);
}

plist_value encodeWriteGate(const WriteGate &gate)
{
    plist_value d = plist_value::make_dictionary();
    d.dictionary.emplace_back("lockedVolumes", encode_strings(gate.lockedVolumes));
    if (gate.bitLockerWrite)
        d.dictionary.emplace_back("bitLockerWrite", plist_value::make_boolean(*gate.bitLockerWrite));
    if (gate.awakeVolumes)
        d.dictionary.emplace_back("awakeVolumes", encode_strings(*gate.awakeVolumes));
    return d;
}

bool encodeWriteGateBinary(const WriteGate &gate, std::vector<uint8_t> *out)
{
    return plist_encode_binary(encodeWriteGate(gate), out);
}

app_group_container &sharedContainer()
{
    return app_group_default(kAppGroupIdentifier);
}

std::string gateFilePath(app_group_container &container)
{
    return container.file_path(kGateFileName);
}

std::string gateFilePath()
{
    return gateFilePath(sharedContainer());
}

WriteGate loadWriteGate(app_group_container &container)
{
    // The early returns and a failed decode all hand back this empty gate: no locked volumes, and
    // both optionals absent.
    WriteGate gate;
    if (!container.available())
        return gate;
    std::vector<uint8_t> bytes;
    if (container.read_file(kGateFileName, &bytes) != 0)
        return gate;
    WriteGate decoded;
    if (decodeWriteGate(bytes, &decoded))
        gate = std::move(decoded);
    return gate;
}

WriteGate loadWriteGate()
{
    return loadWriteGate(sharedContainer());
}

bool setProtectedVolumes(app_group_container &container, const std::vector<std::string> &locked,
                         const std::vector<std::string> &awake)
{
    // Starting from the stored gate carries bitLockerWrite over, since this call does not set it.
    WriteGate old_gate = loadWriteGate(container);
    WriteGate new_gate = old_gate;
    // The lists are kept in the order given and compared in that order, so the same keys ordered
    // differently cause a rewrite.
    new_gate.lockedVolumes = locked;
    // An empty list is stored as absent, so the key is left out of the file and the gate equals
    // one read back without it.
    if (awake.empty())
        new_gate.awakeVolumes.reset();
    else
        new_gate.awakeVolumes = awake;
    return write_gate(container, old_gate, new_gate);
}

bool setProtectedVolumes(const std::vector<std::string> &locked, const std::vector<std::string> &awake)
{
    return setProtectedVolumes(sharedContainer(), locked, awake);
}

bool setBitLockerWrite(app_group_container &container, bool allowed)
{
    WriteGate old_gate = loadWriteGate(container);
    WriteGate new_gate = old_gate;
    // A stored false differs from absent, so a first call with false still changes the gate and
    // writes the file.
    new_gate.bitLockerWrite = allowed;
    return write_gate(container, old_gate, new_gate);
}

bool setBitLockerWrite(bool allowed)
{
    return setBitLockerWrite(sharedContainer(), allowed);
}

bool allowBitLockerWrite()
{
    return setBitLockerWrite(true);
}

bool disallowBitLockerWrite()
{
    return setBitLockerWrite(false);
}
