/*
 * The volume's item calls on the module itself: lookup (system records,
 * the composed second try), listings resumed under their verifier,
 * attribute changes, create, remove, rename and hard links with the item
 * table and verifiers they keep, extended attributes in named streams,
 * the volume name and the capabilities. What FUSE cannot carry (birth
 * times, flags, verifiers, item states) is checked here; the results on
 * the volume are read back by the ntfs-3g tools where they can see them.
 */
#include "fs_support.h"

#include "RepeatedRefusals.h"
#include "UnicodeNFC.h"

#include <chrono>
#include "ntfs_internal.h"

using namespace fst;

namespace {

using CreateReply = fskit::VolumeOperations::CreateReply;
using RemoveReply = fskit::VolumeOperations::RemoveReply;
using RenameReply = fskit::VolumeOperations::RenameReply;
using LinkReply = fskit::VolumeOperations::LinkReply;
using SetReply = fskit::VolumeOperations::SetAttributesReply;

/* A fresh mkntfs volume, loaded and activated read-write in memory. */
struct Served {
    // Declared before fs because members are built in order and fs is created from
    // twins.services(). The destruction order is the reverse, so the services outlive the file
    // system.
    Twins twins;
    std::shared_ptr<NTFSFileSystem> fs = NTFSFileSystem::create(twins.services());
    std::shared_ptr<MemResource> resource;
    std::shared_ptr<NTFSVolume> volume;
    // Stands in for a null directory argument in the helpers below, so tests can leave the folder
    // out when they mean the root.
    fskit::ItemRef root;
    // True once activation gave no error and the volume came up read-write. Until then root may be
    // null, so a test checks this first, as SERVED does.
    bool ok = false;

    // Loads the resource, then activates the volume, since the root item comes out of activation.
    // The image is taken by value and moved into the resource, so the caller's bytes stay as they
    // were and can be served again.
    explicit Served(Bytes bytes)
    {
        resource = std::make_shared<MemResource>(std::move(bytes), "disk8s1");
        auto a = await<std::shared_ptr<fskit::Volume>>([&](auto reply) { fs->loadResource(resource, {}, reply); });
        volume = std::dynamic_pointer_cast<NTFSVolume>(a.value);
        // A failed load leaves a null volume here. Returning early keeps ok false and gives the
        // destructor nothing to unload.
        if (!volume)
            return;
        auto act = await<fskit::ItemRef>([&](auto reply) { volume->activate({}, reply); });
        root = act.value;
        ok = !act.error && volume->state() == VolumeState::readWrite;
    }
    ~Served()
    {
        // The volume pointer doubles as the "still loaded" mark: image() resets it after its own
        // unload, so the resource is not unloaded a second time here.
        if (volume)
            awaitError([&](auto reply) { fs->unloadResource(resource, {}, reply); });
    }
    /* Closes the volume and writes its bytes to a file for the oracles. */
    std::string image()
    {
        // Unloading comes before the bytes are copied, so the file holds what the volume wrote
        // while closing as well.
        awaitError([&](auto reply) { fs->unloadResource(resource, {}, reply); });
        // After this the helpers that call the volume must not be used, as they would go through a
        // null pointer. ino() still works, because it reads the item alone.
        volume.reset();
        std::string path = wt::fresh_path("served");
        // An empty path means the file could not be written.
        return wt::write_file(path, resource->bytes()) ? path : "";
    }

    Answer<fskit::LookupResult> lookup(const std::string &name, fskit::ItemRef dir = nullptr)
    {
        return await<fskit::LookupResult>(
            [&](auto reply) { volume->lookupItem(fskit::FileName(name), dir ? dir : root, reply); });
    }
    Answer<CreateReply> create(const std::string &name, fskit::ItemType type = fskit::ItemType::file,
                               fskit::ItemRef dir = nullptr, std::shared_ptr<fskit::SetAttributesRequest> initial = nullptr)
    {
        return await<CreateReply>([&](auto reply) {
            volume->createItem(fskit::FileName(name), type, dir ? dir : root, initial, reply);
        });
    }
    Answer<RemoveReply> remove(fskit::ItemRef item, const std::string &name, fskit::ItemRef dir = nullptr)
    {
        return await<RemoveReply>(
            [&](auto reply) { volume->removeItem(item, fskit::FileName(name), dir ? dir : root, reply); });
    }
    // The item named by over is the one the caller expects to be replaced; null says that none is
    // expected. The two folders default to the root independently, so a move out of the root needs
    // just toDir.
    Answer<RenameReply> rename(fskit::ItemRef item, const std::string &from, const std::string &to,
                               fskit::ItemRef over = nullptr, fskit::ItemRef fromDir = nullptr,
                               fskit::ItemRef toDir = nullptr)
    {
        return await<RenameReply>([&](auto reply) {
            volume->renameItem(item, fromDir ? fromDir : root, fskit::FileName(from), fskit::FileName(to),
                               toDir ? toDir : root, over, reply);
        });
    }
    Answer<LinkReply> link(fskit::ItemRef item, const std::string &name, fskit::ItemRef dir = nullptr)
    {
        return await<LinkReply>(
            [&](auto reply) { volume->createLink(item, fskit::FileName(name), dir ? dir : root, reply); });
    }
    Answer<SetReply> set(fskit::ItemRef item, const fskit::ItemAttributes &a)
    {
        // The request is new for each call, so consumedAttributes in the reply tells of this call
        // alone. Which fields count is decided by a.valid; the others are passed along but not
        // selected.
        auto request = std::make_shared<fskit::SetAttributesRequest>();
        request->attributes = a;
        return await<SetReply>([&](auto reply) { volume->setAttributes(request, item, reply); });
    }
    Answer<fskit::ItemAttributes> attrs(fskit::ItemRef item)
    {
        return await<fskit::ItemAttributes>([&](auto reply) { volume->getAttributes({}, item, reply); });
    }
    // Gives back the error code alone, 0 for success. A test that needs the count written calls
    // the volume itself.
    int write(fskit::ItemRef item, const std::string &data, int64_t offset = 0)
    {
        auto bytes = std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());
        return await<fskit::VolumeReadWriteOperations::WriteReply>(
                   [&](auto reply) { volume->write(bytes, item, offset, reply); })
            .code();
    }
    int setXattr(fskit::ItemRef item, const std::string &name, std::optional<std::string> value,
                 fskit::SetXattrPolicy policy = fskit::SetXattrPolicy::alwaysSet)
    {
        // No value and an empty value are different requests: nullopt goes on as nullopt, which
        // can delete the attribute, while "" becomes a vector of no bytes, which is stored.
        std::optional<std::vector<uint8_t>> v;
        if (value)
            v.emplace(value->begin(), value->end());
        return await<fskit::FreeSpace>(
                   [&](auto reply) { volume->setXattr(fskit::FileName(name), v, item, policy, reply); })
            .code();
    }
    Answer<std::vector<uint8_t>> getXattr(fskit::ItemRef item, const std::string &name)
    {
        return await<std::vector<uint8_t>>([&](auto reply) { volume->getXattr(fskit::FileName(name), item, reply); });
    }
    std::vector<std::string> listXattrs(fskit::ItemRef item)
    {
        auto a = await<std::vector<fskit::FileName>>([&](auto reply) { volume->listXattrs(item, reply); });
        EXPECT_FALSE(a.error) << a.code();
        std::vector<std::string> out;
        for (const fskit::FileName &n : a.value)
            out.push_back(n.data());
        return out;
    }
    /* One listing of a directory from a cookie under a verifier. */
    struct Listing {
        std::vector<std::string> names;
        // Runs parallel to names: cookies[i] is the position just after names[i], so a listing
        // resumed with it starts at names[i + 1].
        std::vector<uint64_t> cookies;
        uint64_t verifier = 0;
        int code = 0;
        // Tells the module's own error domain from others, since a number such as the refused
        // cookie's has its meaning only within its domain.
        bool moduleError = false;
    };
    // Takes at most room names. Cookie 0 with verifier 0 begins a new listing; to resume one, pass
    // the last cookie and the verifier that the earlier call returned.
    Listing list(fskit::ItemRef dir, uint64_t cookie, uint64_t verifier, size_t room = 100000)
    {
        struct Packer : fskit::DirectoryEntryPacker {
            size_t room;
            Listing *out;
            bool packEntry(const fskit::FileName &name, fskit::ItemType, uint64_t, uint64_t next,
                           const fskit::ItemAttributes *) override
            {
                // The refused entry is not recorded, so the last cookie still belongs to the last
                // name taken and the next page begins with the entry turned away here.
                if (out->names.size() >= room)
                    return false;
                out->names.push_back(name.data());
                out->cookies.push_back(next);
                return true;
            }
        };
        Listing l;
        auto packer = std::make_shared<Packer>();
        packer->room = room;
        // The packer writes straight into the local listing, so the enumeration must be over when
        // await returns.
        packer->out = &l;
        auto a = await<uint64_t>(
            [&](auto reply) { volume->enumerateDirectory(dir ? dir : root, cookie, verifier, nullptr, packer, reply); });
        l.verifier = a.value;
        l.code = a.code();
        l.moduleError = a.error && a.error->domain == fskit::Error::module;
        return l;
    }
    // Reads the directory's change counter under the engine's lock. The item must be one of this
    // module's, as the cast is not checked; the same holds for dosAttributes() and ino().
    uint64_t verifierOf(fskit::ItemRef dir)
    {
        NTFSEngine::Locked guard(*volume->engine);
        return volume->verifier(std::dynamic_pointer_cast<NTFSItem>(dir)->ino);
    }
    bool needsSync()
    {
        NTFSEngine::Locked guard(*volume->engine);
        return volume->needsSync;
    }
    // Called before a step under test, so that a true needsSync() afterwards comes from that step
    // and not from the set-up.
    void clearNeedsSync()
    {
        NTFSEngine::Locked guard(*volume->engine);
        volume->needsSync = false;
    }
    // Asks the engine for the raw DOS bits instead of the volume's attributes, so a test can
    // compare the reported mode and flags with what is really stored.
    uint32_t dosAttributes(fskit::ItemRef item)
    {
        NTFSEngine::Locked guard(*volume->engine);
        ntfs_stat st{};
        ntfs_getattr(guard.volume(), std::dynamic_pointer_cast<NTFSItem>(item)->ino, &st);
        return st.dos_attributes;
    }
    uint64_t ino(fskit::ItemRef item) { return std::dynamic_pointer_cast<NTFSItem>(item)->ino; }
};

// A macro and not a function, because a failing ASSERT returns from the function it stands in and
// has to end the test itself. It declares two variables, v and v_bytes, so it belongs at the top
// level of a test body. The last line has no semicolon; the use supplies it.
#define SERVED(v)                                   \
    FS_REQUIRE_TOOLS();                             \
    Bytes v##_bytes = wt::mkntfs_bytes();           \
    ASSERT_FALSE(v##_bytes.empty());                \
    Served v(v##_bytes);                            \
    ASSERT_TRUE(v.ok)

const std::string kCafeComposed = "caf\xC3\xA9";   /* café, é as U+00E9 */
const std::string kCafeDecomposed = "cafe\xCC\x81"; /* café, e + U+0301 */

TEST(ComposedForm, OfNames)
{
    // Input and expected bytes. Marks are first put in canonical order, so dot below and
    // circumflex give U+1EAD whichever comes first. In the case with the x, the first acute joins
    // the e, while the second follows x, which has no composed form with it, and stays a separate
    // mark.
    struct Case {
        const char *what;
        std::string in, out;
    } cases[] = {
        {"ascii", "plain.txt", "plain.txt"},
        {"e and acute", kCafeDecomposed, kCafeComposed},
        {"composed stays", kCafeComposed, kCafeComposed},
        {"canonical order before composing", "a\xCC\xA3\xCC\x82", "\xE1\xBA\xAD"},   /* a + dot below + circumflex */
        {"order given the other way", "a\xCC\x82\xCC\xA3", "\xE1\xBA\xAD"},
        {"Hangul jamo", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", "\xEA\xB0\x81"},   /* G + A + G: 각 */
        {"singleton decomposes (ohm sign)", "\xE2\x84\xA6", "\xCE\xA9"},
        {"excluded composition stays apart", "\xE0\xA4\x95\xE0\xA4\xBC", "\xE0\xA4\x95\xE0\xA4\xBC"},
        {"blocked by a starter between", "e\xCC\x81x\xCC\x81", "\xC3\xA9x\xCC\x81"},
        {"not UTF-8 is left alone", "\xFF\xFE", "\xFF\xFE"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.out, composedForm(c.in)) << c.what;
}

/* System records would become items with the root's or its parent's ID. */
TEST(Lookup, SystemRecordsAreNotFound)
{
    SERVED(v);
    for (const char *name : {"$MFT", "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", "$Bitmap", "$Boot", "$BadClus",
                             "$Secure", "$UpCase", "$Extend"}) {
        // Codes throughout these tests are macOS errno numbers; 2 is ENOENT, the same answer as
        // for a name that does not exist.
        auto a = v.lookup(name);
        EXPECT_EQ(2, a.code()) << name;
    }
    auto made = v.create("ordinary");
    ASSERT_FALSE(made.error);
    auto found = v.lookup("ORDINARY");
    ASSERT_FALSE(found.error) << "names are found whatever their case";
    // The items are compared as pointers: while a record's item is in the table, a lookup must
    // hand out that same object, or state such as isDead would be split between two.
    EXPECT_EQ(made.value.item, found.value.item);
    EXPECT_EQ("ORDINARY", found.value.name.data()) << "the name as asked";
    // NTFS keeps records 0 to 15 for its system files, so an ordinary file's ID lies above them.
    EXPECT_GE(found.value.attributes.fileID, 16u);
}

TEST(Lookup, ComposedFormIsTheSecondTry)
{
    SERVED(v);
    /* stored decomposed by another system: found in the same form */
    {
        // The engine's lock is held for this block alone and released before the volume is called
        // again.
        NTFSEngine::Locked guard(*v.volume->engine);
        uint64_t rec;
        // Creating through the engine goes around the volume's composing step, which is the way to
        // get a decomposed name onto the disk here.
        ASSERT_EQ(0, ntfs_create(guard.volume(), NTFS_ROOT_RECORD, ("stored " + kCafeDecomposed).c_str(), 0,
                                 &rec));
    }
    // Shows that the name is tried as given first. Were it composed straight away, this stored
    // name would not match.
    EXPECT_FALSE(v.lookup("stored " + kCafeDecomposed).error);
    /* created through the volume: stored composed, found in either form */
    auto made = v.create("new " + kCafeDecomposed);
    ASSERT_FALSE(made.error);
    // The reply carries the name as stored, not as asked for, so the caller learns of the
    // composition.
    EXPECT_EQ("new " + kCafeComposed, made.value.name.data());
    // The decomposed spelling is not on the disk, so this is found by the second try. The next
    // line's composed spelling matches at once.
    EXPECT_EQ(made.value.item, v.lookup("new " + kCafeDecomposed).value.item);
    EXPECT_EQ(made.value.item, v.lookup("new " + kCafeComposed).value.item);
    Served::Listing l = v.list(nullptr, 0, 0);
    EXPECT_TRUE(std::find(l.names.begin(), l.names.end(), "new " + kCafeComposed) != l.names.end());
    EXPECT_TRUE(std::find(l.names.begin(), l.names.end(), "new " + kCafeDecomposed) == l.names.end());
}

/* A listing resumed after its directory changed would skip or repeat
 * names: it is refused, and a new listing is right. */
TEST(Enumeration, ResumedOnlyUnderTheVerifierItBeganWith)
{
    SERVED(v);
    auto dirMade = v.create("folder", fskit::ItemType::directory);
    ASSERT_FALSE(dirMade.error);
    fskit::ItemRef dir = dirMade.value.item;
    // A directory's verifier starts at 1, which leaves 0 free to mean "no listing yet" in a first
    // call.
    EXPECT_EQ(1u, v.verifierOf(dir));
    for (int i = 0; i < 30; i++)
        ASSERT_FALSE(v.create("f" + std::to_string(100 + i), fskit::ItemType::file, dir).error);
    // Each create in the folder adds one: 1 + 30 = 31.
    EXPECT_EQ(31u, v.verifierOf(dir));

    // Stops after 12 of the 32 entries: ".", ".." and 30 files.
    Served::Listing first = v.list(dir, 0, 0, 12);
    ASSERT_FALSE(first.code);
    ASSERT_EQ(12u, first.names.size());
    EXPECT_EQ(31u, first.verifier);
    Served::Listing rest = v.list(dir, first.cookies.back(), first.verifier);
    ASSERT_FALSE(rest.code);
    // 32 entries less the 12 already given leave 20.
    EXPECT_EQ(20u, rest.names.size()) << "resumed exactly after the 12th";

    /* the folder changes between the two calls: an entry before the cookie goes */
    auto gone = v.lookup("f100", dir);
    ASSERT_FALSE(gone.error);
    // Takes the verifier from 31 to 32, while the listing begun above still holds 31.
    ASSERT_FALSE(v.remove(gone.value.item, "f100", dir).error);
    EXPECT_EQ(32u, v.verifierOf(dir));
    // The cookie itself is unchanged and was good a moment ago; it is the verifier, 31 against 32,
    // that gets the call refused, before a single name is packed.
    Served::Listing stale = v.list(dir, first.cookies.back(), first.verifier);
    EXPECT_TRUE(stale.moduleError);
    EXPECT_EQ(fskit::invalidDirectoryCookie, stale.code);
    EXPECT_TRUE(stale.names.empty());
    Served::Listing fresh = v.list(dir, 0, 0);
    ASSERT_FALSE(fresh.code);
    EXPECT_EQ(31u, fresh.names.size()) << ". and .. and 29 files";
    EXPECT_EQ(32u, fresh.verifier);

    /* a directory that moves keeps its verifier; the parents' change */
    auto sub = v.create("sub", fskit::ItemType::directory);
    ASSERT_FALSE(sub.error);
    // Read after "sub" was made, so that the rename alone accounts for the difference checked
    // below.
    uint64_t rootBefore = v.verifierOf(v.root);
    ASSERT_FALSE(v.rename(dir, "folder", "moved", nullptr, v.root, sub.value.item).error);
    EXPECT_EQ(32u, v.verifierOf(dir));
    EXPECT_EQ(rootBefore + 1, v.verifierOf(v.root));
    // Started at 1 when it was created and went up by one when the folder moved in. Both parents
    // change because one loses a name and the other gains it.
    EXPECT_EQ(2u, v.verifierOf(sub.value.item));
}

TEST(Enumeration, PagesResumeWhereTheyStoppedAndCookiesStillRestart)
{
    SERVED(v);
    auto dirMade = v.create("big", fskit::ItemType::directory);
    ASSERT_FALSE(dirMade.error);
    fskit::ItemRef dir = dirMade.value.item;
    for (int i = 0; i < 300; i++)
        ASSERT_FALSE(v.create("name_" + std::to_string(1000 + i), fskit::ItemType::file, dir).error);
    Served::Listing whole = v.list(dir, 0, 0);
    ASSERT_FALSE(whole.code);
    // 300 files with "." and "..". This one-call listing is the reference for the paged ones.
    ASSERT_EQ(302u, whole.names.size());

    /* Pages of every size, two listings of the folder taking turns (each
     * call moves the folder's one cursor away from the other listing). */
    for (size_t room : {1u, 7u, 64u, 65u, 200u}) {
        SCOPED_TRACE(room);
        // Both listings start before either goes on, so from here each resumes from a place where
        // the other may have left the cursor.
        Served::Listing first = v.list(dir, 0, 0, room), other = v.list(dir, 0, 0, 3);
        std::vector<std::string> names = first.names, otherNames = other.names;
        uint64_t cookie = first.cookies.back(), otherCookie = other.cookies.back();
        // The bound ends the loop if a cookie never leads to the end. The smallest page needs far
        // less: with room 1 there are 301 names left after the first call, and one more call finds
        // an empty page, 302 rounds in all.
        for (int calls = 0; calls < 1000 && (cookie || otherCookie); calls++) {
            if (cookie) {
                Served::Listing page = v.list(dir, cookie, first.verifier, room);
                ASSERT_FALSE(page.code);
                names.insert(names.end(), page.names.begin(), page.names.end());
                // An empty page marks the end, and cookie 0 then takes this listing out of the
                // loop. A short page is not taken as the end.
                cookie = page.names.empty() ? 0 : page.cookies.back();
            }
            // The second listing moves on in one round of three, so the two also run for stretches
            // without alternating.
            if (otherCookie && calls % 3 == 0) {
                Served::Listing page = v.list(dir, otherCookie, other.verifier, 3);
                ASSERT_FALSE(page.code);
                otherNames.insert(otherNames.end(), page.names.begin(), page.names.end());
                otherCookie = page.names.empty() ? 0 : page.cookies.back();
            }
        }
        // Order counts here as well as content: a skipped, repeated or misplaced name makes the
        // vectors differ.
        EXPECT_EQ(names, whole.names);
        EXPECT_EQ(otherNames, whole.names);
    }

    /* A cookie handed out earlier restarts there, like seekdir to a telldir. */
    for (size_t at : {0u, 1u, 2u, 100u, 250u, 301u}) {
        SCOPED_TRACE(at);
        Served::Listing from = v.list(dir, whole.cookies[at], whole.verifier);
        ASSERT_FALSE(from.code);
        // A cookie points past its own name, so the rest begins at index at + 1. For at = 301, the
        // last of 302 names, that is the end and the expected list is empty.
        EXPECT_EQ(from.names, std::vector<std::string>(whole.names.begin() + at + 1, whole.names.end()));
    }
}

TEST(Attributes, ModeFlagsTimesAndSize)
{
    SERVED(v);
    auto made = v.create("file.txt");
    ASSERT_FALSE(made.error);
    fskit::ItemRef file = made.value.item;
    EXPECT_EQ(0644u, made.value.attributes.mode);
    EXPECT_EQ(0u, made.value.attributes.flags);
    ASSERT_EQ(0, v.write(file, std::string(5000, 'x')));

    // The cases run in order on one file and each builds on the last, so moving one changes what
    // the others should expect. The valid mask picks the fields that count. In wantDos 0x1 is
    // read-only and 0x2 hidden. Mode 0464 lacks the owner's write bit 0200, so it sets read-only
    // and is reported as 0444; 0600 has it and is reported as 0644.
    struct Case {
        const char *what;
        uint32_t valid;
        uint32_t mode, flags;
        uint64_t size;
        uint32_t wantMode, wantFlags, wantDos;
        uint64_t wantSize;
    } cases[] = {
        {"read-only", fskit::attrMode, 0444, 0, 0, 0444, 0, 0x1, 5000},
        {"writable again", fskit::attrMode, 0644, 0, 0, 0644, 0, 0x0, 5000},
        {"group write is not the owner's", fskit::attrMode, 0464, 0, 0, 0444, 0, 0x1, 5000},
        {"hidden", fskit::attrFlags | fskit::attrMode, 0600, fskit::kItemFlagHidden, 0, 0644,
         uint32_t(fskit::kItemFlagHidden), 0x2, 5000},
        {"other flags ignored, hidden cleared", fskit::attrFlags, 0, 0x1, 0, 0644, 0, 0x0, 5000},
        {"shorter", fskit::attrSize, 0, 0, 100, 0644, 0, 0x0, 100},
        {"longer", fskit::attrSize, 0, 0, 70000, 0644, 0, 0x0, 70000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fskit::ItemAttributes a;
        a.valid = c.valid;
        a.mode = c.mode;
        a.flags = c.flags;
        a.size = c.size;
        auto r = v.set(file, a);
        ASSERT_FALSE(r.error) << r.code();
        // Settings that the volume can keep only in part, such as mode 0600 or an unknown flag,
        // still count as consumed.
        EXPECT_EQ(c.valid, r.value.consumedAttributes);
        EXPECT_EQ(c.wantMode, r.value.attributes.mode);
        EXPECT_EQ(c.wantFlags, r.value.attributes.flags);
        EXPECT_EQ(c.wantSize, r.value.attributes.size);
        // The mask leaves out bits such as archive, which these calls are not about.
        EXPECT_EQ(c.wantDos, v.dosAttributes(file) & 0x3);
        EXPECT_TRUE(r.value.freeSpace.known);
    }

    /* times: one ns before 1970, far in the past and the future */
    fskit::ItemAttributes t;
    // NTFS counts time in steps of 100 ns. The nanoseconds used here, 999999900 and 500, are whole
    // steps, so the values must come back exactly. The first is the last step before 1970 and
    // checks that negative seconds are not rounded toward zero.
    t.valid = fskit::attrModifyTime | fskit::attrAccessTime | fskit::attrBirthTime;
    t.modifyTime = {-1, 999999900};
    t.accessTime = {981173106, 500};
    t.birthTime = {4102444800, 0};
    auto r = v.set(file, t);
    ASSERT_FALSE(r.error);
    EXPECT_EQ((fskit::TimeSpec{-1, 999999900}), r.value.attributes.modifyTime);
    EXPECT_EQ((fskit::TimeSpec{981173106, 500}), r.value.attributes.accessTime);
    EXPECT_EQ((fskit::TimeSpec{4102444800, 0}), r.value.attributes.birthTime);
    // NTFS has no added time, so the birth time is reported in its place; the backup time is
    // reported as zero.
    EXPECT_EQ(r.value.attributes.birthTime, r.value.attributes.addedTime);
    EXPECT_EQ((fskit::TimeSpec{0, 0}), r.value.attributes.backupTime);
    fskit::ItemAttributes far;
    far.valid = fskit::attrModifyTime;
    // In steps of 100 ns this is ten million times larger and does not fit in 64 bits. It has to
    // be refused with EINVAL, as a wrapped value would store some unrelated date.
    far.modifyTime = {INT64_MAX / 2, 0};
    EXPECT_EQ(22, v.set(file, far).code()) << "beyond what the volume's times hold";

    /* uid, gid and the times the volume does not keep: consumed, nothing changes */
    v.clearNeedsSync();
    fskit::ItemAttributes owner;
    // File ID and link count are in the request but not in the consumed set expected below: they
    // are not attributes a caller can set.
    owner.valid = fskit::attrUID | fskit::attrGID | fskit::attrChangeTime | fskit::attrBackupTime |
                  fskit::attrAddedTime | fskit::attrFileID | fskit::attrLinkCount;
    owner.uid = 4242;
    auto o = v.set(file, owner);
    ASSERT_FALSE(o.error);
    EXPECT_EQ(fskit::attrUID | fskit::attrGID | fskit::attrChangeTime | fskit::attrBackupTime | fskit::attrAddedTime,
              o.value.consumedAttributes);
    // The owner reported is the user running the process, not the 4242 asked for.
    EXPECT_EQ(getuid(), o.value.attributes.uid);
    // The flag is set even though no attribute changed on the volume.
    EXPECT_TRUE(v.needsSync());

    /* directories: mode consumed without a change, size refused */
    fskit::ItemAttributes dirMode;
    dirMode.valid = fskit::attrMode;
    dirMode.mode = 0500;
    auto d = v.set(v.root, dirMode);
    ASSERT_FALSE(d.error);
    EXPECT_EQ(fskit::attrMode, d.value.consumedAttributes);
    // A folder stays 0755 although 0500 was asked for, and the read-only bit is not touched, as
    // the next check shows.
    EXPECT_EQ(0755u, d.value.attributes.mode);
    EXPECT_EQ(0u, v.dosAttributes(v.root) & 0x1);
    fskit::ItemAttributes dirSize;
    dirSize.valid = fskit::attrSize;
    EXPECT_EQ(21, v.set(v.root, dirSize).code());
    // A plain item that this module did not make is answered with EINVAL. The 21 on the line above
    // is EISDIR.
    EXPECT_EQ(22, v.set(std::make_shared<fskit::Item>(), dirSize).code());

    std::string img = v.image();
    std::string out;
    // The refused far time and the ignored owner request came after the modify time was set, so
    // finding second -1 here also shows that neither disturbed it.
    ASSERT_EQ(0, wt::run_tool("ntfsinfo", "-f -F /file.txt " + shell_quote(img), &out));
    EXPECT_NE(std::string::npos, out.find("File Altered Time:\t Wed Dec 31 23:59:59 1969")) << out;
    EXPECT_TRUE(wt::volume_ok(img));
}

TEST(Create, NewItemsAndTheirInitialAttributes)
{
    SERVED(v);
    // Kept to show that the refused creates leave the verifier alone, so listings under way stay
    // good.
    uint64_t before = v.verifierOf(v.root);
    auto sym = v.create("link", fskit::ItemType::symlink);
    EXPECT_EQ(45, sym.code());
    EXPECT_EQ(45, v.create("", fskit::ItemType::symlink).code()) << "the type is looked at before the name";
    // 92 is EILSEQ, given for an empty name and for one that is not whole UTF-8, like the lone
    // lead byte on the next line.
    EXPECT_EQ(92, v.create("").code());
    EXPECT_EQ(92, v.create("\xC3").code());
    EXPECT_EQ(22, v.create("a:b").code()) << "a name NTFS cannot hold";
    EXPECT_EQ(before, v.verifierOf(v.root));

    auto initial = std::make_shared<fskit::SetAttributesRequest>();
    initial->attributes.valid = fskit::attrMode | fskit::attrModifyTime;
    initial->attributes.mode = 0444;
    initial->attributes.modifyTime = {1000000000, 0};
    auto made = v.create("ro.txt", fskit::ItemType::file, nullptr, initial);
    ASSERT_FALSE(made.error);
    EXPECT_EQ(0444u, made.value.attributes.mode);
    EXPECT_EQ(1000000000, made.value.attributes.modifyTime.seconds);
    EXPECT_EQ(fskit::ItemType::directory, made.value.directoryAttributes.type);
    // Creating with initial attributes is one change of the folder, not two.
    EXPECT_EQ(before + 1, v.verifierOf(v.root));
    // EEXIST, because names that differ only in case are the same name.
    EXPECT_EQ(17, v.create("RO.TXT").code());

    /* initial attributes that fail leave the item made */
    LogCatcher log;
    auto sized = std::make_shared<fskit::SetAttributesRequest>();
    // Setting a size on a directory is refused, as the attributes test shows, which makes it a
    // handy way to have the second step of a create fail.
    sized->attributes.valid = fskit::attrSize;
    auto dir = v.create("dir", fskit::ItemType::directory, nullptr, sized);
    ASSERT_FALSE(dir.error);
    EXPECT_EQ(fskit::ItemType::directory, dir.value.attributes.type);
    EXPECT_TRUE(log.hasPrefix("create: initial attributes not applied: ", os_log_level::debug));
    // The item was entered in the table in spite of the failed attributes, so a lookup finds the
    // same object.
    EXPECT_EQ(dir.value.item, v.lookup("dir").value.item);
}

TEST(Remove, LastNameMarksTheItemDead)
{
    SERVED(v);
    auto made = v.create("one");
    ASSERT_FALSE(made.error);
    fskit::ItemRef file = made.value.item;
    auto linked = v.link(file, "two");
    ASSERT_FALSE(linked.error);
    EXPECT_EQ(2u, linked.value.attributes.linkCount);
    EXPECT_EQ("two", linked.value.name.data());

    // ESTALE, 70: "one" exists but leads to the file, not to the root that was passed. Without
    // this check a caller with an outdated item would remove somebody else's file.
    EXPECT_EQ(70, v.remove(v.root, "one").code()) << "the name is another record's";
    EXPECT_EQ(2, v.remove(file, "three").code());
    auto first = v.remove(file, "one");
    ASSERT_FALSE(first.error);
    ASSERT_TRUE(first.value.attributes);
    EXPECT_EQ(1u, first.value.attributes->linkCount);
    // One name of two is gone, so the item must stay usable; dead means that no name is left.
    EXPECT_FALSE(std::dynamic_pointer_cast<NTFSItem>(file)->isDead);
    auto last = v.remove(file, "two");
    ASSERT_FALSE(last.error);
    EXPECT_EQ(0u, last.value.attributes->linkCount);
    EXPECT_TRUE(std::dynamic_pointer_cast<NTFSItem>(file)->isDead);
    // The item object outlives its file as long as a caller holds it, so each later call has to
    // notice the mark and answer ESTALE.
    EXPECT_EQ(70, v.attrs(file).code());
    EXPECT_EQ(70, v.write(file, "x"));
    {
        NTFSEngine::Locked guard(*v.volume->engine);
        // The entry must go because NTFS reuses record numbers: a new file in the same record
        // would otherwise be given the dead item. The item keeps its own number, which is why
        // ino() still works.
        EXPECT_EQ(0u, v.volume->items.count(v.ino(file)));
    }

    /* a directory: not while it holds something; once empty it is dead too */
    auto dir = v.create("dir", fskit::ItemType::directory);
    ASSERT_FALSE(v.create("inner", fskit::ItemType::file, dir.value.item).error);
    // ENOTEMPTY. The refusal leaves the folder alive, so the file inside can be looked up and
    // removed next.
    EXPECT_EQ(66, v.remove(dir.value.item, "dir").code());
    ASSERT_FALSE(v.remove(v.lookup("inner", dir.value.item).value.item, "inner", dir.value.item).error);
    ASSERT_FALSE(v.remove(dir.value.item, "dir").error);
    EXPECT_TRUE(std::dynamic_pointer_cast<NTFSItem>(dir.value.item)->isDead);
    {
        NTFSEngine::Locked guard(*v.volume->engine);
        EXPECT_EQ(0u, v.volume->verifiers.count(v.ino(dir.value.item))) << "a dead directory's verifier goes";
    }
    /* hard links to directories are refused */
    auto d2 = v.create("d2", fskit::ItemType::directory);
    // EPERM, 1.
    EXPECT_EQ(1, v.link(d2.value.item, "d3").code());
    std::string img = v.image();
    std::vector<OracleEntry> names;
    ASSERT_TRUE(oracle_list(img, &names));
    // Everything else made in this test was removed, and the refused link "d3" left no trace.
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ("/d2", names[0].path);
    EXPECT_TRUE(wt::volume_ok(img));
}

/* NTFS keeps at most 1024 names of a file (the count in its record): the
 * next link is "Too many links", logged at most once a second however often
 * it is tried. */
TEST(Link, PastTheNameLimitIsTooManyLinks)
{
    SERVED(v);
    auto made = v.create("f");
    ASSERT_FALSE(made.error);
    // The file is closed with two real names; the loop below then changes the count alone, so the
    // limit is reached without making a thousand links.
    ASSERT_FALSE(v.link(made.value.item, "g").error);
    uint64_t record = v.ino(made.value.item);
    std::string img = v.image();
    Bytes bytes;
    ASSERT_TRUE(wt::read_file(img, &bytes));
    for (uint16_t count : {1023, 1024}) {
        // Both rounds start from the untouched image, so the link added in the first is not there
        // in the second.
        Bytes edited = bytes;
        // Offset 18 of an NTFS file record holds its hard link count.
        ASSERT_TRUE(wt::edit_record(edited, record, [&](uint8_t *rec) { put16(rec + 18, count); }));
        Served again(edited);
        ASSERT_TRUE(again.ok);
        auto f = again.lookup("f");
        ASSERT_FALSE(f.error);
        LogCatcher log;
        auto linked = again.link(f.value.item, "h");
        // From 1023 one link still fits and brings the count to 1024; the next gets EMLINK, 31.
        // With 1024 to begin with, the first link is refused already.
        if (count == 1023) {
            ASSERT_FALSE(linked.error) << "the 1024th name";
            EXPECT_EQ(31, again.link(f.value.item, "i").code());
            continue;
        }
        EXPECT_EQ(31, linked.code());
        // The time is measured because a slow machine may spread the tries over several seconds,
        // each of which may log a line of its own.
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 200; i++)
            ASSERT_EQ(31, again.link(f.value.item, "h" + std::to_string(i)).code());
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        int lines = 0;
        for (const os_log_line &l : log.lines())
            lines += l.text.rfind("link refused", 0) == 0;
        // One line may come from the refusal before the clock started and one from the time after
        // it, plus one for each full second: 200 tries in 0.3 s allow 2 lines, in 3.4 s they allow
        // 5.
        EXPECT_LE(lines, 2 + static_cast<int>(seconds)) << "one line a second at most";
        EXPECT_EQ(2, again.lookup("h").code()) << "no name was added";
    }
}

/* The limiter on its own clock: one line per kind per second, with the
 * count of those held back. */
TEST(Link, RepeatedRefusalsAreLoggedOnceASecondWithACount)
{
    // Milliseconds. The limiter reads the variable through the lambda, so the test moves time by
    // assigning to it and never has to wait.
    int64_t now = 5000;
    RepeatedRefusals r([&] { return now; });
    // A value that admit() would not give by itself, so the 0 checked next shows that it was
    // written.
    uint64_t held = 99;
    EXPECT_TRUE(r.admit("no space", &held));
    EXPECT_EQ(0u, held);
    // Ten refusals, at 5050 to 5500, all within the second that began at 5000. They do not push
    // its end back.
    for (int i = 0; i < 10; i++) {
        now += 50;
        EXPECT_FALSE(r.admit("no space", &held));
    }
    EXPECT_TRUE(r.admit("too many links", &held)) << "kinds are counted apart";
    EXPECT_EQ(0u, held);
    now = 5999;
    // 999 ms after the admitted line, still held back: the eleventh.
    EXPECT_FALSE(r.admit("no space", &held));
    now = 6000;
    // Exactly 1000 ms after 5000 is enough. The count reported is 10 + 1 = 11, and the "too many
    // links" line is not in it.
    EXPECT_TRUE(r.admit("no space", &held));
    EXPECT_EQ(11u, held);
    now = 9000;
    EXPECT_TRUE(r.admit("no space", &held));
    // Reporting the 11 set the count back to zero, and nothing was held between 6000 and 9000.
    EXPECT_EQ(0u, held);
}

TEST(Rename, ReplacedItemsAndStaleNames)
{
    SERVED(v);
    auto a = v.create("a.txt");
    auto b = v.create("b.txt");
    ASSERT_FALSE(a.error || b.error);
    // Four bytes against two, so the sizes below show which of the two files is being described.
    ASSERT_EQ(0, v.write(a.value.item, "AAAA"));
    ASSERT_EQ(0, v.write(b.value.item, "BB"));

    auto r = v.rename(a.value.item, "a.txt", "b.txt", b.value.item);
    ASSERT_FALSE(r.error) << r.code();
    ASSERT_TRUE(r.value.replacedAttributes);
    // The replaced item's attributes join two moments: no names left, as after the rename, but the
    // size from before it.
    EXPECT_EQ(0u, r.value.replacedAttributes->linkCount);
    EXPECT_EQ(2u, r.value.replacedAttributes->size) << "as it was before the rename";
    EXPECT_TRUE(std::dynamic_pointer_cast<NTFSItem>(b.value.item)->isDead);
    EXPECT_EQ(4u, r.value.attributes.size);

    /* onto itself: the replaced item is the item, so none */
    auto self = v.rename(a.value.item, "b.txt", "B.TXT", a.value.item);
    ASSERT_FALSE(self.error);
    // A change of case finds its own file under the new name. Treating that as a replacement would
    // mark the file dead while it still has its name.
    EXPECT_FALSE(self.value.replacedAttributes);
    EXPECT_FALSE(std::dynamic_pointer_cast<NTFSItem>(a.value.item)->isDead);
    // Cookie 2 starts after "." and "..", so the first name is the file itself. A cookie other
    // than 0 needs the current verifier, which the rename has just changed.
    EXPECT_EQ("B.TXT", v.list(nullptr, 2, v.verifierOf(v.root)).names.at(0)) << "the new spelling";

    /* the name now belongs to another record */
    auto c = v.create("c.txt");
    // ESTALE: "B.TXT" belongs to the first file, not to the item passed. The name is compared by
    // record, as in remove.
    EXPECT_EQ(70, v.rename(c.value.item, "B.TXT", "d.txt").code());

    /* a replaced file with another name stays alive */
    ASSERT_FALSE(v.link(c.value.item, "c2.txt").error);
    auto kept = v.rename(a.value.item, "B.TXT", "c.txt", c.value.item);
    ASSERT_FALSE(kept.error);
    ASSERT_TRUE(kept.value.replacedAttributes);
    // This file had "c.txt" and "c2.txt"; the rename took the first and left the second.
    EXPECT_EQ(1u, kept.value.replacedAttributes->linkCount);
    EXPECT_FALSE(std::dynamic_pointer_cast<NTFSItem>(c.value.item)->isDead);

    /* into another folder, the new name composed */
    auto dir = v.create("dir", fskit::ItemType::directory);
    auto moved = v.rename(a.value.item, "c.txt", kCafeDecomposed, nullptr, v.root, dir.value.item);
    ASSERT_FALSE(moved.error);
    EXPECT_EQ(kCafeComposed, moved.value.name.data());
    // The root is record 5 on NTFS but has ID 2 as an item, and the expression allows for that.
    // For a new folder the record number itself is expected.
    EXPECT_EQ(v.ino(dir.value.item) == 5 ? 2 : v.ino(dir.value.item), moved.value.attributes.parentID);

    std::string img = v.image();
    std::string data;
    // The contents followed the first file through four renames. "c2.txt", read below, was never
    // written and must be empty.
    ASSERT_TRUE(oracle_cat(img, "/dir/" + kCafeComposed, &data));
    EXPECT_EQ("AAAA", data);
    ASSERT_TRUE(oracle_cat(img, "/c2.txt", &data));
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(wt::volume_ok(img));
}

TEST(ReadWrite, EmptyWritesAndSymbolicLinks)
{
    SERVED(v);
    auto made = v.create("f");
    ASSERT_FALSE(made.error);
    // Creating the file is a change too, so the flag is cleared to leave the empty write as its
    // one possible source.
    v.clearNeedsSync();
    // Calls the volume directly because the write() helper drops the count.
    auto w = await<fskit::VolumeReadWriteOperations::WriteReply>([&](auto reply) {
        v.volume->write(std::make_shared<const std::vector<uint8_t>>(), made.value.item, 0, reply);
    });
    ASSERT_FALSE(w.error);
    EXPECT_EQ(0u, w.value.count);
    // Even a write of no bytes asks for a sync.
    EXPECT_TRUE(v.needsSync());
    // A negative offset is EINVAL and writing to a directory is EISDIR.
    EXPECT_EQ(22, v.write(made.value.item, "x", -1));
    EXPECT_EQ(21, v.write(v.root, "x"));
    auto link = await<fskit::FileName>([&](auto reply) { v.volume->readSymbolicLink(made.value.item, reply); });
    // EINVAL, as readlink gives for a file that is not a link. Making a link is answered with
    // ENOTSUP, 45, just like a create of that type.
    EXPECT_EQ(22, link.code());
    auto sym = await<CreateReply>([&](auto reply) {
        v.volume->createSymbolicLink(fskit::FileName("s"), v.root, nullptr, fskit::FileName("f"), reply);
    });
    EXPECT_EQ(45, sym.code());
}

TEST(Xattrs, StreamNamesOfAttributeNames)
{
    // A character that a stream name cannot hold is moved to U+F000 plus its code: ":" is 0x3A and
    // becomes U+F03A, bytes EF 80 BA. A dot or space is moved only at the end of the name, so
    // "inner.dot" and "a b" stay as they are.
    struct Case {
        std::string attribute, stream;
    } cases[] = {
        {"com.example:tag", "com.example\xEF\x80\xBAtag"},
        {"ends.", "ends\xEF\x80\xAE"},
        {"inner.dot", "inner.dot"},
        {"ends ", "ends\xEF\x80\xA0"},
        {"a b", "a b"},
        {"q?*\"<>|\\/", "q\xEF\x80\xBF\xEF\x80\xAA\xEF\x80\xA2\xEF\x80\xBC\xEF\x80\xBE\xEF\x81\xBC\xEF\x81\x9C\xEF\x80\xAF"},
        {"tab\t", "tab\xEF\x80\x89"},
        {"\xCE\xA9mega", "\xCE\xA9mega"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.stream, NTFSVolume::streamName(c.attribute)) << c.attribute;
        // The way back must give the original name, or a listing would show attributes under names
        // that cannot be asked for.
        EXPECT_EQ(c.attribute, NTFSVolume::attributeName(c.stream)) << c.attribute;
    }
    EXPECT_EQ(":", NTFSVolume::attributeName("\xEF\x80\xBA")) << "a private-use character read back plain";
}

TEST(Xattrs, PoliciesValuesAndTheVolume)
{
    SERVED(v);
    auto made = v.create("host.txt");
    ASSERT_FALSE(made.error);
    fskit::ItemRef f = made.value.item;
    using P = fskit::SetXattrPolicy;
    // mustCreate fails with EEXIST, 17, once the attribute is there; mustReplace and deletion fail
    // with ENOATTR, 93, while it is not.
    EXPECT_EQ(0, v.setXattr(f, "com.example:tag", std::string("tagged"), P::mustCreate));
    EXPECT_EQ(17, v.setXattr(f, "com.example:tag", std::string("again"), P::mustCreate));
    EXPECT_EQ(93, v.setXattr(f, "absent", std::string("x"), P::mustReplace));
    EXPECT_EQ(93, v.setXattr(f, "absent", std::nullopt, P::deleteXattr));
    EXPECT_EQ(93, v.setXattr(f, "absent", std::nullopt, P::alwaysSet)) << "no value deletes";
    // An empty string is a value: the attribute exists and reads back with no bytes, unlike the
    // deletion just above.
    EXPECT_EQ(0, v.setXattr(f, "empty", std::string()));
    // 3000 bytes are more than a whole 1024-byte record, so this value has to be kept outside it.
    EXPECT_EQ(0, v.setXattr(f, "ends.", std::string(3000, 'e')));
    EXPECT_EQ(92, v.setXattr(f, "", std::string("x")));
    EXPECT_EQ(22, v.setXattr(std::make_shared<fskit::Item>(), "x", std::string("x")));

    auto got = v.getXattr(f, "com.example:tag");
    ASSERT_FALSE(got.error);
    EXPECT_EQ("tagged", std::string(got.value.begin(), got.value.end()));
    auto empty = v.getXattr(f, "empty");
    ASSERT_FALSE(empty.error);
    EXPECT_TRUE(empty.value.empty());
    EXPECT_EQ(3000u, v.getXattr(f, "ends.").value.size());
    EXPECT_EQ(93, v.getXattr(f, "absent").code());
    EXPECT_EQ(0, v.setXattr(f, "com.example:tag", std::string("replaced"), P::mustReplace));
    std::vector<std::string> names = v.listXattrs(f);
    // Sorted because the order of the listing is not what is being tested.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"com.example:tag", "empty", "ends."}), names);
    // Deletes the attribute through a missing value under alwaysSet, this time one that exists.
    // The image is checked further down for the stream being gone.
    EXPECT_EQ(0, v.setXattr(f, "empty", std::nullopt, P::alwaysSet));
    EXPECT_EQ(0, v.setXattr(v.root, "on the root", std::string("r")));
    // The root directory can hold streams as well, and nothing but the one set here is listed.
    EXPECT_EQ(1u, v.listXattrs(v.root).size());

    /* the volume name */
    auto renamed = await<fskit::FileName>(
        [&](auto reply) { v.volume->setVolumeName(fskit::FileName("Vol " + kCafeDecomposed), reply); });
    ASSERT_FALSE(renamed.error);
    EXPECT_EQ("Vol " + kCafeComposed, renamed.value.data());
    EXPECT_EQ("Vol " + kCafeComposed, v.volume->name().data());
    auto tooLong = await<fskit::FileName>(
        [&](auto reply) { v.volume->setVolumeName(fskit::FileName(std::string(33, 'L')), reply); });
    // An NTFS label holds 32 characters, so 33 are refused, and the check after this shows that
    // the old name is kept.
    EXPECT_EQ(22, tooLong.code());
    EXPECT_EQ("Vol " + kCafeComposed, v.volume->name().data());
    EXPECT_EQ(92, await<fskit::FileName>([&](auto reply) { v.volume->setVolumeName(fskit::FileName(""), reply); })
                      .code());

    std::string img = v.image();
    std::string data;
    // The tool is given the stream's name on the disk, with U+F03A for the colon, so the mapping
    // is checked apart from the module that made it.
    ASSERT_TRUE(oracle_cat(img, "/host.txt", &data, "com.example\xEF\x80\xBAtag"));
    EXPECT_EQ("replaced", data);
    ASSERT_TRUE(oracle_cat(img, "/host.txt", &data, "ends\xEF\x80\xAE"));
    EXPECT_EQ(std::string(3000, 'e'), data);
    EXPECT_FALSE(oracle_cat(img, "/host.txt", &data, "empty"));
    std::string label;
    ASSERT_EQ(0, wt::run_tool("ntfslabel", "-f " + shell_quote(img), &label));
    EXPECT_EQ("Vol " + kCafeComposed + "\n", label);
    EXPECT_TRUE(wt::volume_ok(img));
}

/* A new stream must leave more than 239 bytes of the record free; the
 * value counts up to 64 bytes, since a longer one is moved out of it. */
TEST(Xattrs, RoomKeptInTheRecord)
{
    SERVED(v);
    auto made = v.create("f");
    ASSERT_FALSE(made.error);
    fskit::ItemRef f = made.value.item;
    // Asks afresh each time, since each attribute stored changes the free room.
    auto room = [&]() {
        NTFSEngine::Locked guard(*v.volume->engine);
        return ntfs_record_room(guard.volume(), v.ino(f));
    };
    int n = 0;
    /* fill with attributes of 40 bytes until the next one would cut into the reserve */
    while (room() - (32 + 2 * 4 + 40) > 239) {
        // Such a stream costs 32 bytes of header, 2 for each of the 4 characters of its name and
        // 40 of value, 80 in all. The loop stores one as long as more than 239 bytes would stay
        // free.
        ASSERT_EQ(0, v.setXattr(f, "a" + std::to_string(100 + n), std::string(40, 'v')));
        // Ends the test if the room never shrinks.
        ASSERT_LT(++n, 100);
    }
    int64_t left = room();
    LogCatcher log;
    /* exactly 239 left: refused; 240: stored */
    int64_t value = left - 239 - 32 - 2 * 4;
    // The value is sized so that its cost leaves exactly 239 bytes. With 304 left it is 25 long:
    // 32 + 8 + 25 = 65 and 304 - 65 = 239. The loop ended with at most 319 left, so the value is
    // at most 40; these checks guard the range in which the test says something.
    ASSERT_GE(value, 1);
    ASSERT_LT(value, 64);
    EXPECT_EQ(45, v.setXattr(f, "zzzz", std::string(static_cast<size_t>(value), 'z')));
    // The cost logged is the full one with header and name, which here comes to left - 239.
    EXPECT_TRUE(log.has("extended attribute declined to keep room in the record (room " + std::to_string(left) +
                            ", cost " + std::to_string(left - 239) + ")",
                        os_log_level::info));
    // Counted as 32 + 8 + 64 = 104 bytes, which is still too much for the room left.
    EXPECT_EQ(45, v.setXattr(f, "zzzz", std::string(100000, 'z'))) << "a long value counts as 64 bytes";
    // One byte less leaves 240, and that is the least that is accepted.
    EXPECT_EQ(0, v.setXattr(f, "zzzz", std::string(static_cast<size_t>(value - 1), 'z')))
        << "room " << left << " value " << value;
    /* replacing an existing value is never refused */
    EXPECT_EQ(45, v.setXattr(f, "n", std::string())) << "room " << room();
    // By now even an empty value under a one-letter name was refused, since its 34 bytes would cut
    // into the reserve. This name exists already, so the rule for new streams does not apply.
    EXPECT_EQ(0, v.setXattr(f, "a100", std::string(20, 'r')));
    EXPECT_EQ("rrrrrrrrrrrrrrrrrrrr", [&] {
        auto g = v.getXattr(f, "a100");
        return std::string(g.value.begin(), g.value.end());
    }());
}

/* A stream size read from the volume is held to what a value may be
 * before any buffer is made for it. */
TEST(Xattrs, OversizedStreamIsRefusedBeforeAllocating)
{
    SERVED(v);
    auto made = v.create("f");
    ASSERT_FALSE(made.error);
    // Long enough to be stored outside the record, so that the record holds size fields for it,
    // which are edited below.
    ASSERT_EQ(0, v.setXattr(made.value.item, "big", std::string(8192, 'b')));
    uint64_t record = v.ino(made.value.item);
    std::string img = v.image();
    Bytes bytes;
    ASSERT_TRUE(wt::read_file(img, &bytes));
    /* the stream claims 100 MiB, more than a value may be */
    bool edited = wt::edit_record(bytes, record, [&](uint8_t *rec) {
        // Walks the record's attributes: the offset of the first is at 20, each one's length is 4
        // bytes into it, and type 0xFFFFFFFF ends the list. The bound keeps the header fields read
        // here inside the 1024-byte record.
        for (uint32_t off = le16(rec + 20); off + 64 < 1024 && le32(rec + off) != 0xFFFFFFFF; off += le32(rec + off + 4)) {
            uint8_t *a = rec + off;
            // Picks the data attribute with a name of 3 characters that is stored outside the
            // record, which is "big". The file's own data has no name and is passed over.
            if (le32(a) == NTFS_AT_DATA && a[9] == 3 && a[8] == 1) {
                // Both sizes are raised together, so that the data size does not exceed the
                // allocated one.
                put64(a + NTFS_ATTR_DATA_SIZE, 100ull << 20);
                put64(a + NTFS_ATTR_ALLOCATED_SIZE, 100ull << 20);
            }
        }
    });
    ASSERT_TRUE(edited);
    Served again(bytes);
    ASSERT_TRUE(again.ok);
    auto f = again.lookup("f");
    ASSERT_FALSE(f.error);
    auto got = again.getXattr(f.value.item, "big");
    // E2BIG, and no partial value comes with it.
    EXPECT_EQ(7, got.code());
    EXPECT_TRUE(got.value.empty());
}

TEST(Volume, CapabilitiesAndConstantAnswers)
{
    SERVED(v);
    fskit::VolumeCapabilities c = v.volume->supportedVolumeCapabilities();
    // Setting permissions is declared unsupported although a mode is accepted, because just the
    // owner's write bit is kept, as the read-only flag.
    EXPECT_TRUE(c.supportsPersistentObjectIDs && c.supports64BitObjectIDs && c.supportsHardLinks &&
                c.supports2TBFiles && c.supportsHiddenFiles && c.supportsFastStatFS &&
                c.doesNotSupportSettingFilePermissions && c.doesNotSupportImmutableFiles);
    // Matches the ENOTSUP that making a symbolic link gives.
    EXPECT_FALSE(c.supportsSymbolicLinks || c.supportsSparseFiles);
    EXPECT_EQ(fskit::CaseFormat::insensitiveCasePreserving, c.caseFormat);
    EXPECT_TRUE(v.volume->enableOpenUnlinkEmulation());
    EXPECT_EQ(1023u, v.volume->maximumLinkCount());
    EXPECT_EQ(255u, v.volume->maximumNameLength());
    EXPECT_TRUE(v.volume->restrictsOwnershipChanges());
    EXPECT_FALSE(v.volume->truncatesLongNames());
    EXPECT_EQ(63u, v.volume->maximumFileSizeInBits());
    EXPECT_FALSE(v.volume->xattrOperationsInhibited());
    EXPECT_FALSE(v.volume->isVolumeRenameInhibited());
}

} // namespace
