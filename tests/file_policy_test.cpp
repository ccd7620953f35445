// SPDX-License-Identifier: MIT
// The one policy for files and lines over a fake system: a folder of named files in memory, lines
// whose settings are a number, streams that write into those files, and every primitive able to
// fail at a chosen call. Each case says what a failure at each step leaves behind.
#include "platform/ends.hpp"
#include "platform/file_policy.hpp"
#include "platform/hidden_name.hpp"
#include "platform/platform.hpp"
#include "platform/primitives.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tromvel {
namespace {

// Every call the fake can fail: the primitives, then what the streams do.
enum class Call {
    open_input,
    identify,
    is_regular,
    same_file,
    may_be_same,
    same_line,
    stream_of,
    new_file_stream,
    duplicate,
    close_file,
    read_line_settings,
    make_raw,
    put_back,
    drain,
    line_of,
    hung_up,
    receive,
    find_output,
    may_write,
    replacing_rule,
    open_named,
    close_place,
    create_unnamed,
    create_hidden,
    take_on,
    remove_new,
    hidden_part,
    name_keep,
    name_seed,
    sync_data,
    link_hidden,
    link_as_name,
    rename_over,
    remove_hidden,
    write_position,
    file_size,
    cut,
    seek,
    create_temporary,
    copy_all,
    watch_new,
    unwatch_new,
    watch_in_place,
    unwatch_in_place,
    stream_read,
    stream_write,
    stream_close,
    // Kept last, because its value is the number of calls above it and gives World::calls its
    // size. A new call goes before it.
    count,
};

constexpr std::size_t CALLS = static_cast<std::size_t>(Call::count);

// `call` fails from its `nth` call (the first is 1) for `times` calls; one that tells how
// making a file went says `made`.
struct Fault {
    // The failing calls are those from `nth` up to, but not including, `nth + times`:
    // {Call::link_hidden, 1, 3, Made::exists} fails calls 1, 2 and 3, and the fourth goes through.
    Call call;
    int nth = 1;
    int times = 1;
    // Read where the primitive hands failing() a Made to fill, as take_on and name_hidden do; the
    // other primitives just fail.
    Made made = Made::failed;
};

enum class Kind { regular, line };

// A line's settings as the user left them, and as a run makes them.
constexpr int USER = 1;
// Two values, so that a case can tell which use make_raw was asked for, and not just that the line
// was changed.
constexpr int RAW_SEND = 2;
constexpr int RAW_RECEIVE = 3;
constexpr int NO_USER = -1; // make_raw was given no settings of the user's

// A file or a line, known by its index in World::nodes. Nodes are not taken out during a case, so
// one whose name is gone can still be read and written by whoever has it open, as a removed file
// can.
struct Node {
    Kind kind = Kind::regular;
    std::string bytes{}; // a file's contents, or what a line has sent
    unsigned mode = 0644;
    int settings = USER;
    std::string incoming{}; // what a line brings
    // How far receive() has come. It belongs to the line and is apart from OpenFile::at, which
    // read_stream moves, so the two ways of reading do not see each other's progress.
    std::size_t received = 0;
    bool hung_up = false;
};

// One slot of World::files; its index there is the File that the policy holds. Each slot has its
// own position, even when two lead to the same node.
struct OpenFile {
    bool used = false;
    int node = -1;
    std::uint64_t at = 0;
    // Set once a stream has taken the file over. make_raw checks it, since a line may be changed
    // only after that.
    bool streamed = false;
};

// All that the fake system remembers. The primitives are static functions and keep nothing
// themselves, so build() starts a case afresh by replacing this one object, while arm() resets
// just the faults and the records of calls.
struct World {
    std::vector<Node> nodes;
    std::map<std::string, int, std::less<>> names; // the folder
    std::map<std::string, int, std::less<>> given; // paths of files open already
    // A fixed array, because a stream's cookie is a pointer to its slot: the slots must stay where
    // they are while streams are open.
    std::array<OpenFile, 32> files{};
    Rule rule = Rule::rename;
    bool unnamed = false; // the folder makes unnamed files
    std::vector<Fault> faults;
    std::array<int, CALLS> calls{};
    std::vector<std::pair<Call, int>> log; // each call, with the holds it was made under
    int held = 0;
    int places = 0; // open
    // The hidden name an ending handler would remove; empty when none is watched.
    std::string watched_new;
    // The length an ending handler would cut the file back to. No value means no file is watched,
    // which is not the same as 0, where it would be emptied.
    std::optional<std::uint64_t> watched_in_place;
    int raw_user = NO_USER;
    // Every hidden name asked for, including those refused or already taken, so that a case can
    // check that no name was tried twice.
    std::vector<std::string> hidden_tried;
    bool beyond = false; // a place's room for a hidden name is bounded by BEYOND
};

World& world() {
    static World the;
    return the;
}

// Counts the call, and tells whether it is to fail; `made` then says how.
bool failing(Call call, Made* made = nullptr) {
    World& w = world();
    // Counted and logged before the faults are looked at, so a call that fails counts as made. The
    // expected counts in the cases rest on this: NameTakenEveryTime wants NAME_ATTEMPTS calls of
    // create_hidden though none succeeds.
    const int nth = ++w.calls[static_cast<std::size_t>(call)];
    w.log.emplace_back(call, w.held);
    for (const Fault& fault : w.faults) {
        if (fault.call == call && nth >= fault.nth && nth < fault.nth + fault.times) {
            // `made` is written only when the call fails, so a caller must set it to Made::made
            // first if it means to read it afterwards.
            if (made != nullptr) {
                *made = fault.made;
            }
            return true;
        }
    }
    return false;
}

int add_node(Node node) {
    // This may move the nodes in memory, so a Node& taken earlier must not be used after it. Code
    // that has to outlast an addition keeps the index instead.
    world().nodes.push_back(std::move(node));
    return static_cast<int>(world().nodes.size() - 1);
}

int open_file(int node, std::uint64_t at = 0) {
    auto& files = world().files;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The lowest free slot is taken, as a system does with descriptors, so the number of a
        // closed file soon stands for another one.
        if (!files[i].used) {
            files[i] = {true, node, at, false};
            return static_cast<int>(i);
        }
    }
    ADD_FAILURE() << "too many files open";
    return -1;
}

OpenFile& opened(int file) {
    auto& files = world().files;
    if (file < 0 || static_cast<std::size_t>(file) >= files.size() ||
        !files[static_cast<std::size_t>(file)].used) {
        // Using a file after its close is a fault of the policy: it is reported here, and the case
        // then goes on with a spare slot instead of reading outside the array.
        ADD_FAILURE() << "file " << file << " used, but not open";
        static OpenFile none;
        // Set anew at each such use, so that what one caller wrote into it is not seen by the
        // next. Node 0 exists once build() has run, and `streamed` keeps make_raw from reporting a
        // second failure.
        none = {true, 0, 0, true};
        return none;
    }
    return files[static_cast<std::size_t>(file)];
}

Node& node_of(int file) {
    return world().nodes.at(static_cast<std::size_t>(opened(file).node));
}

void release(int file) {
    // Going through opened() makes a second close of the same file show up as a test failure.
    opened(file) = {};
}

// A position, which is small here: it fits a size_t on every target.
template <typename Wide>
std::size_t small(Wide position) {
    return static_cast<std::size_t>(position);
}

void write_at(Node& node, std::uint64_t at, std::string_view bytes) {
    // A line has no positions: what is sent is added at the end, whatever `at` says.
    if (node.kind == Kind::line) {
        node.bytes += bytes;
        return;
    }
    const std::size_t start = small(at);
    // Room is made first and the bytes are then put over it, with zeros in any gap. "NEW" at 4 in
    // "head" grows it from 4 to 7 bytes and gives "headNEW"; at 0 in a longer file it would leave
    // the rest of the old bytes standing.
    if (node.bytes.size() < start + bytes.size()) {
        node.bytes.resize(start + bytes.size());
    }
    node.bytes.replace(start, bytes.size(), bytes);
}

std::size_t open_files() {
    return static_cast<std::size_t>(std::count_if(world().files.begin(), world().files.end(),
                                                  [](const OpenFile& f) { return f.used; }));
}

// The streams: a file's bytes through its open file's position, a line's as it brings them.
ssize_t read_stream(void* cookie, char* bytes, std::size_t size) {
    if (failing(Call::stream_read)) {
        errno = EIO;
        return -1;
    }
    OpenFile& open = *static_cast<OpenFile*>(cookie);
    Node& node = world().nodes.at(static_cast<std::size_t>(open.node));
    const std::string& from = node.kind == Kind::line ? node.incoming : node.bytes;
    // The position may lie past the end if the file was cut through another slot; it is brought
    // back to the size so that the subtraction below cannot wrap. Then n is 0, which the stream
    // takes for the end of the file.
    const std::size_t at = std::min(small(open.at), from.size());
    const std::size_t n = std::min(size, from.size() - at);
    (void)from.copy(bytes, n, at);
    open.at += n;
    return static_cast<ssize_t>(n);
}

ssize_t write_stream(void* cookie, const char* bytes, std::size_t size) {
    if (failing(Call::stream_write)) {
        errno = ENOSPC;
        return -1;
    }
    OpenFile& open = *static_cast<OpenFile*>(cookie);
    // Called when the stream flushes, not at each fputs, so a faulty write shows at a flush or at
    // the close.
    write_at(world().nodes.at(static_cast<std::size_t>(open.node)), open.at, {bytes, size});
    open.at += size;
    return static_cast<ssize_t>(size);
}

// Closed whatever it answers, as a descriptor is.
int close_stream(void* cookie) {
    // The fault is looked up first, but the slot is freed in both cases. After a failed close the
    // file can be reached only through another slot, such as one made by duplicate.
    const bool fails = failing(Call::stream_close);
    *static_cast<OpenFile*>(cookie) = {};
    return fails ? -1 : 0;
}

// Takes the file over whatever comes of it: on success the stream's close frees the slot, and on
// failure it is released here. A caller must not close the file itself after this.
std::FILE* stream_on(int file, bool write) {
    OpenFile& open = opened(file);
    // No seek function is given, so the position is changed through the primitives and not through
    // the stream.
    const cookie_io_functions_t io{read_stream, write_stream, nullptr, close_stream};
    std::FILE* const stream = fopencookie(&open, write ? "wb" : "rb", io);
    if (stream == nullptr) {
        release(file);
        return nullptr;
    }
    open.streamed = true;
    return stream;
}

// Whatever an ending handler would find: every hidden name on the disk watched.
void expect_watched() {
    for (const auto& [name, node] : world().names) {
        if (name[0] == '.') {
            // There is one watched name, so a second hidden name in the folder fails this check
            // even if the first is watched.
            EXPECT_EQ(world().watched_new, name) << "an ending handler would leave it behind";
        }
    }
}

// While one lives, the fake's ending handler would wait; once the last ends, it may run.
class FakeHeld {
public:
    FakeHeld() noexcept { ++world().held; }
    ~FakeHeld() {
        // Holds may nest, and only the end of the outermost lets a handler run. That is the moment
        // when a hidden name not yet watched, or no longer watched, would be left behind, so the
        // check is made here.
        if (--world().held == 0) {
            expect_watched();
        }
    }
    // A copy would count down a second time for one hold taken.
    FakeHeld(const FakeHeld&) = delete;
    FakeHeld& operator=(const FakeHeld&) = delete;
};

// What was known of a node when it was looked at; a later change of its mode does not show here.
// The default node of -1 makes same_file and may_be_same answer no.
struct FakeIdentity {
    int node = -1;
    Kind kind = Kind::regular;
    unsigned mode = 0;
};

struct FakeLooked {
    bool exists = false;
    bool regular = false;
    FakeIdentity identity{};
};

// Where a hidden name may be written: units, its null included. What lies beyond stays as
// find_output left it.
constexpr std::size_t HIDDEN_ROOM = 24;
constexpr char BEYOND = '#';

// The folder an output was found in, with the output's name and the hidden name beside it.
// `folder` is -1 once the place is closed, and an empty `hidden` means that no hidden name is to
// be removed.
struct FakePlace {
    int folder = -1;
    std::array<char, 32> name{};
    // Eight characters more than the policy is told of. find_output marks them, and run() looks at
    // the first, index 24, to see whether a name was written past its room.
    std::array<char, HIDDEN_ROOM + 8> hidden{};
};

struct FakeLineSettings {
    int mode = 0;
};

struct FakeLine {
    int file = -1;
};

FakeIdentity identity_of(int node) {
    const Node& n = world().nodes.at(static_cast<std::size_t>(node));
    return {node, n.kind, n.mode};
}

// What the folder holds under `name`: a node, or -1.
int named(std::string_view name) {
    const auto found = world().names.find(name);
    return found == world().names.end() ? -1 : found->second;
}

// A new file's mode before it takes on the old one's: never wider.
unsigned new_mode(const FakeLooked* old) {
    // Only the owner's read and write bits are kept until take_on gives the file its full mode: an
    // old 0640 starts as 0600. With no old file it is 0666.
    return old != nullptr ? old->identity.mode & 0600U : 0666U;
}

// The primitives that FilePolicy is built on here, each acting on world(). Each asks failing()
// once for its own Call, so the numbers that the cases expect are numbers of calls made by the
// policy or by another primitive.
struct FakeSystem {
    using File = int;
    using Identity = FakeIdentity;
    using LineSettings = FakeLineSettings;
    using Line = FakeLine;
    using Place = FakePlace;
    using Looked = FakeLooked;
    using Char = char;
    using Held = FakeHeld;
    static constexpr File NO_FILE = -1;

    static File open_input(const char* path, Identity& identity) noexcept {
        const int node = named(path);
        // failing() stands first here and in the other conditions. Behind the ||, it would be
        // skipped for a missing file, and the call would be neither counted nor logged.
        if (failing(Call::open_input) || node < 0) {
            return NO_FILE;
        }
        identity = identity_of(node);
        return open_file(node);
    }
    static bool identify(File file, Identity& identity) noexcept {
        if (failing(Call::identify)) {
            return false;
        }
        identity = identity_of(opened(file).node);
        return true;
    }
    static bool is_regular(const Identity& identity) noexcept {
        // A fault makes the answer no, as if the file were of another kind, and not an error; the
        // comparisons below do the same.
        return !failing(Call::is_regular) && identity.kind == Kind::regular;
    }
    static bool same_file(const Identity& a, const Identity& b) noexcept {
        return !failing(Call::same_file) && a.node >= 0 && a.node == b.node;
    }
    static bool may_be_same(const Identity& output, const Identity& input) noexcept {
        // A line is left out on purpose: it may be read and written in the same run, as in
        // SAME_LINE, whereas a file that is also the input is refused.
        return !failing(Call::may_be_same) && output.kind != Kind::line && output.node >= 0 &&
               output.node == input.node;
    }
    static bool same_line(const Identity& a, const Identity& b) noexcept {
        return !failing(Call::same_line) && a.kind == Kind::line && b.kind == Kind::line &&
               a.node == b.node;
    }
    static std::FILE* stream_of(File file, bool write) noexcept {
        if (failing(Call::stream_of)) {
            // The file is released on failure, just as stream_on does, so the caller has one rule
            // for both: after this call the file is no longer its own.
            release(file);
            return nullptr;
        }
        return stream_on(file, write);
    }
    static std::FILE* new_file_stream(File file) noexcept {
        if (failing(Call::new_file_stream)) {
            release(file);
            return nullptr;
        }
        return stream_on(file, true);
    }
    static File duplicate(File file) noexcept {
        const OpenFile& open = opened(file);
        // The copy gets a slot of its own, starting at the same position. It stays open when the
        // first one is closed, which lets a file be cut back after its stream's close has failed.
        return failing(Call::duplicate) ? NO_FILE : open_file(open.node, open.at);
    }
    // Closed whatever it answers.
    static void close_file(File file) noexcept {
        (void)failing(Call::close_file);
        release(file);
    }

    static bool read_line_settings(File file, const Identity& /*identity*/,
                                   LineSettings& saved) noexcept {
        // A regular file has no settings, so the answer is no and `saved` is left as it was.
        if (failing(Call::read_line_settings) || node_of(file).kind != Kind::line) {
            return false;
        }
        saved.mode = node_of(file).settings;
        return true;
    }
    static bool make_raw(File file, const LineSettings& /*saved*/, LineUse use,
                         const LineSettings* user) noexcept {
        // The order matters because stream_of releases the file when it fails: a line changed
        // before that could no longer be put back through it.
        EXPECT_TRUE(opened(file).streamed) << "a line changed before its stream was made";
        if (failing(Call::make_raw)) {
            return false;
        }
        node_of(file).settings = use == LineUse::send ? RAW_SEND : RAW_RECEIVE;
        // Remembers whether the user's settings came along. They are expected in SAME_LINE, where
        // the line is received from and sent to; the other cases expect NO_USER.
        world().raw_user = user != nullptr ? user->mode : NO_USER;
        return true;
    }
    static bool put_back(File file, const LineSettings& saved) noexcept {
        if (failing(Call::put_back)) {
            return false;
        }
        // The mode saved before make_raw goes back in. When a case makes this call fail,
        // expect_nothing_left does not look at the lines' settings.
        node_of(file).settings = saved.mode;
        return true;
    }
    static bool drain(File file) noexcept {
        (void)opened(file);
        return !failing(Call::drain);
    }
    // A fault gives a Line without a file instead of an error; the failure then shows at the first
    // receive(), which answers -1.
    static Line line_of(File file) noexcept { return {failing(Call::line_of) ? NO_FILE : file}; }
    static bool hung_up(File file) noexcept {
        return !failing(Call::hung_up) && file != NO_FILE && node_of(file).hung_up;
    }
    static std::ptrdiff_t receive(Line& line, std::span<std::uint8_t> buffer) noexcept {
        if (failing(Call::receive) || line.file == NO_FILE) {
            return -1;
        }
        Node& node = node_of(line.file);
        // Bytes come straight from the line and not through the stream. With a four-byte buffer
        // the 13 bytes of "from the line" arrive as 4, 4, 4 and 1, and the next call gives 0 for
        // the end.
        const std::size_t n = std::min(buffer.size(), node.incoming.size() - node.received);
        std::copy_n(node.incoming.begin() + static_cast<std::ptrdiff_t>(node.received), n,
                    buffer.begin());
        node.received += n;
        return static_cast<std::ptrdiff_t>(n);
    }

    static Found find_output(const char* path, Writing /*writing*/, Place& place, Looked& looked,
                             File& given) noexcept {
        World& w = world();
        if (failing(Call::find_output)) {
            return Found::nowhere;
        }
        // Files the shell has open are looked up before the folder. The output then starts at the
        // shell's position, 4 in "log", and no place is opened, so there is none to close.
        if (const auto shell = w.given.find(path); shell != w.given.end()) {
            const OpenFile& open = opened(shell->second);
            given = open_file(open.node, open.at);
            return Found::given;
        }
        place.folder = ++w.places;
        // Marks what lies past the room, and `beyond` records that it was done. For a given file
        // the place stays zeroed, and run() expects zeros there instead.
        std::fill(place.hidden.begin() + HIDDEN_ROOM, place.hidden.end(), BEYOND);
        w.beyond = true;
        const std::string_view name(path);
        EXPECT_LT(name.size(), place.name.size());
        // One character less than the array holds is copied at most, so the zeros it started with
        // always end the name.
        name.copy(place.name.data(), place.name.size() - 1);
        const int node = named(name);
        // For a missing file `exists` stays false and the identity keeps its node of -1, which
        // matches no input.
        looked.exists = node >= 0;
        if (looked.exists) {
            looked.identity = identity_of(node);
            looked.regular = looked.identity.kind == Kind::regular;
        }
        return Found::named;
    }
    static bool may_write(const Place& /*place*/, const Looked& /*looked*/,
                          Writing /*writing*/) noexcept {
        return !failing(Call::may_write);
    }
    static Rule replacing_rule(const Place& /*place*/, const Looked& /*looked*/) noexcept {
        // A fault here is not an error either: it answers that the file cannot be replaced and
        // must be written in place.
        return failing(Call::replacing_rule) ? Rule::in_place : world().rule;
    }
    static File open_named(Place& place, const Looked& /*looked*/) noexcept {
        File file = NO_FILE;
        if (!failing(Call::open_named)) {
            int node = named(place.name.data());
            // A missing file is made under its real name. One that exists is opened at position 0
            // with its old bytes still in it; emptying it is a separate step, the call to cut.
            if (node < 0) {
                node = add_node({});
                world().names[place.name.data()] = node;
            }
            file = open_file(node);
        }
        // The place is closed whether or not the file could be opened, so the caller has no folder
        // left to close.
        close_place(place);
        return file;
    }
    static void close_place(Place& place) noexcept {
        (void)failing(Call::close_place);
        // A place closed already is not counted down again, so closing twice does no harm. A place
        // left open shows as `places` above 0 at the end of the case.
        if (place.folder >= 0) {
            --world().places;
        }
        place.folder = -1;
    }

    static File create_unnamed(Place& /*place*/, const Looked* old) noexcept {
        // Also the answer of a folder that cannot make unnamed files. The attempt is counted all
        // the same, which is why the InPlaceRule case can demand that it was not even tried.
        if (failing(Call::create_unnamed) || !world().unnamed) {
            return NO_FILE;
        }
        return open_file(add_node({.mode = new_mode(old)}));
    }
    static Made create_hidden(Place& place, const Looked* old, File& file) noexcept {
        // The node is made before its name is known to be free. If the name is refused, the node
        // stays without a name or an open file, and nothing in the folder shows it.
        const int node = add_node({.mode = new_mode(old)});
        const Made made = name_hidden(Call::create_hidden, place, node);
        // `file` is set only on success; after any other answer the caller's value stands and
        // there is nothing to close.
        if (made == Made::made) {
            file = open_file(node);
        }
        return made;
    }
    static Made take_on(Place& /*place*/, File file, const Looked& old) noexcept {
        Made made = Made::made;
        if (failing(Call::take_on, &made)) {
            return made;
        }
        // Here the new file gets the old one's full mode, for example 0640 after the 0600 it was
        // made with. run() compares the modes once the output is closed.
        node_of(file).mode = old.identity.mode;
        return Made::made;
    }
    static void remove_new(Place& place, File file) noexcept {
        (void)failing(Call::remove_new);
        // Removes the name and then closes the file. An unnamed file has no hidden name, so for it
        // this is just the close, and its bytes are gone with it.
        forget_hidden(place);
        release(file);
    }
    static NamePart<Char> hidden_part(Place& place) noexcept {
        if (failing(Call::hidden_part)) {
            // No room at all: a null pointer with a length of 0, on which the policy has to give
            // up without writing a name.
            return {place.name.data(), nullptr, 0};
        }
        return {place.name.data(), place.hidden.data(), HIDDEN_ROOM};
    }
    // A '~' stands for where the system must cut a name, as at a character's start.
    static std::size_t name_keep(std::string_view base, std::size_t most) noexcept {
        // The least of three lengths: up to the '~', the whole name, and what there is room for.
        // In "a-long~name" the '~' is at 6, so at most "a-long" is kept; without one, find gives
        // the largest value and drops out of the comparison.
        return failing(Call::name_keep) ? most
                                        : std::min(base.find('~'), std::min(base.size(), most));
    }
    // A fixed seed, so the hidden names are the same on every run; 0 is what a failure gives.
    static std::uint64_t name_seed() noexcept { return failing(Call::name_seed) ? 0 : 20270102; }
    static bool sync_data(File file) noexcept {
        (void)opened(file);
        return !failing(Call::sync_data);
    }
    static Made link_hidden(Place& place, File file) noexcept {
        return name_hidden(Call::link_hidden, place, opened(file).node);
    }
    static bool link_as_name(Place& place, File file) noexcept {
        // A link does not replace: a name already in the folder makes it fail. This is why the
        // cases with Rule::link have no old output.
        if (failing(Call::link_as_name) || named(place.name.data()) >= 0) {
            return false;
        }
        world().names[place.name.data()] = opened(file).node;
        return true;
    }
    static bool rename_over(Place& place) noexcept {
        const int node = named(place.hidden.data());
        if (failing(Call::rename_over) || node < 0) {
            return false;
        }
        // The hidden name goes and the output's name now leads to the new node, in one step as
        // seen by the policy. The old node loses its name but is not changed.
        world().names.erase(place.hidden.data());
        world().names[place.name.data()] = node;
        // Cleared so that a later forget_hidden or remove_new has no name to take out of the
        // folder.
        place.hidden[0] = '\0';
        return true;
    }
    static void remove_hidden(Place& place) noexcept {
        // When this fails the hidden name stays on the disk, and expect_nothing_left would report
        // it.
        if (!failing(Call::remove_hidden)) {
            forget_hidden(place);
        }
    }

    static bool write_position(File file, const Identity& /*identity*/,
                               std::uint64_t& at) noexcept {
        if (failing(Call::write_position)) {
            return false;
        }
        at = opened(file).at;
        return true;
    }
    static bool file_size(File file, std::uint64_t& size) noexcept {
        if (failing(Call::file_size)) {
            return false;
        }
        size = node_of(file).bytes.size();
        return true;
    }
    static bool cut(File file, std::uint64_t length) noexcept {
        if (failing(Call::cut)) {
            return false;
        }
        // Shortens the file and moves this slot to the new end, so the next write follows what was
        // kept: "headNEW" cut to 4 is "head", with the position at 4. A greater length would add
        // zeros.
        node_of(file).bytes.resize(small(length));
        opened(file).at = length;
        return true;
    }
    static bool seek(File file, std::uint64_t at) noexcept {
        if (failing(Call::seek)) {
            return false;
        }
        opened(file).at = at;
        return true;
    }
    static File create_temporary() noexcept {
        // A file that no name leads to: its bytes can be reached through this slot alone and are
        // lost when it is closed.
        return failing(Call::create_temporary) ? NO_FILE : open_file(add_node({}));
    }
    static bool copy_all(File from, File to) noexcept {
        if (failing(Call::copy_all)) {
            return false;
        }
        // All the bytes are taken from the start, whatever the position of `from`, while they are
        // written at the position of `to`. So "NEW" held in a temporary file goes after "head" in
        // the log, and `to` then stands behind it.
        const std::string bytes = node_of(from).bytes;
        write_at(node_of(to), opened(to).at, bytes);
        opened(to).at += bytes.size();
        return true;
    }

    static void watch_new(Place& place, File /*file*/) noexcept {
        if (!failing(Call::watch_new)) {
            // The name is copied as it is now, so this has to come after the hidden name was given
            // to the file. A name put in the place later would not be watched.
            world().watched_new = place.hidden.data();
        }
    }
    // Failing, it is still no longer watched, but cannot keep the file.
    static bool unwatch_new(Place& /*place*/, File file, bool keep) noexcept {
        // A file that is to be kept must still be open at this point; opened() reports it if it is
        // not.
        if (keep) {
            (void)opened(file);
        }
        world().watched_new.clear();
        return !failing(Call::unwatch_new);
    }
    static void watch_in_place(File /*file*/, std::uint64_t length) noexcept {
        if (!failing(Call::watch_in_place)) {
            // The length kept from before the run: 4 for "log" when it is given, 0 for an output
            // that is emptied first.
            world().watched_in_place = length;
        }
    }
    static void unwatch_in_place() noexcept {
        if (!failing(Call::unwatch_in_place)) {
            world().watched_in_place.reset();
        }
    }

private:
    // `node` takes the place's hidden name, unless the folder has it already.
    static Made name_hidden(Call call, Place& place, int node) {
        const std::string name(place.hidden.data());
        // Recorded before anything can fail, so that refused and taken names count as tried.
        world().hidden_tried.push_back(name);
        Made made = Made::made;
        // A fault is answered before the folder is looked at, so a case can have names reported as
        // taken without putting files there.
        if (failing(call, &made)) {
            return made;
        }
        if (named(name) >= 0) {
            return Made::exists;
        }
        world().names[name] = node;
        return Made::made;
    }

    static void forget_hidden(Place& place) {
        // An empty name means that none was given or that it was renamed away. Once erased it is
        // emptied, so doing this twice is harmless.
        if (place.hidden[0] != '\0') {
            world().names.erase(place.hidden.data());
            place.hidden[0] = '\0';
        }
    }
};

using Policy = FilePolicy<FakeSystem>;

// The folder every case starts from, and the files the shell has open.
void build(Rule rule, bool unnamed, const char* old_output) {
    World& w = world();
    // Everything from the last case goes, including open slots and records, so no case depends on
    // the one before it.
    w = World{};
    w.rule = rule;
    w.unnamed = unnamed;
    w.names["in"] = add_node({.bytes = "input", .mode = 0600});
    w.names["log"] = add_node({.bytes = "head"});
    w.names["tty"] = add_node({.kind = Kind::line, .incoming = "from the line"});
    w.names["tty2"] = add_node({.kind = Kind::line});
    w.names["hup"] = add_node({.kind = Kind::line, .incoming = "cut", .hung_up = true});
    // Only a name the folder lacks gets the "old" file; "in" and "tty" keep what they have. A path
    // such as "/dev/stdout" gets one too, but find_output looks among the given files first and
    // does not come to it.
    if (old_output != nullptr && named(old_output) < 0) {
        w.names[old_output] = add_node({.bytes = "old", .mode = 0640});
    }
    // As a shell leaves standard output: open, and written up to here.
    w.given["/dev/stdout"] = open_file(named("log"), 4);
    // Open at 5, the end of "input": the same node as the run's input under another path, for the
    // case that must find this out.
    w.given["/dev/fd/5"] = open_file(named("in"), 5);
}

// From here on, `faults` fail and calls are counted afresh.
void arm(const std::vector<Fault>& faults) {
    World& w = world();
    w.faults = faults;
    // Counting starts again here, so nth = 1 means the first call after this point and not the
    // first since build().
    w.calls = {};
    w.log.clear();
    w.hidden_tried.clear();
}

int calls(Call call) {
    return world().calls[static_cast<std::size_t>(call)];
}

bool faulted(const std::vector<Fault>& faults, Call call) {
    return std::any_of(faults.begin(), faults.end(),
                       [call](const Fault& f) { return f.call == call; });
}

// What every case leaves: no file open but the shell's, no folder, no hold, nothing watched, no
// hidden name on the disk, every line as the user set it; what takes a hold took one; each
// attempt another hidden name beside `output`.
void expect_nothing_left(const std::vector<Fault>& faults, std::string_view output = "") {
    const World& w = world();
    // The shell's own slots are still open, so their number is what must remain; one more is a
    // leak, and one fewer means the policy closed a file that it had only been lent.
    EXPECT_EQ(open_files(), w.given.size());
    EXPECT_EQ(w.places, 0);
    EXPECT_EQ(w.held, 0);
    EXPECT_EQ(w.watched_new, "");
    EXPECT_FALSE(w.watched_in_place.has_value());
    for (const auto& [name, node] : w.names) {
        EXPECT_NE(name[0], '.') << name << " left behind";
        // A line whose put_back was made to fail cannot be as the user set it, so it is not
        // checked.
        if (!faulted(faults, Call::put_back)) {
            EXPECT_EQ(w.nodes[static_cast<std::size_t>(node)].settings, USER) << name;
        }
    }
    for (const auto& [call, held] : w.log) {
        // Around these calls the names or bytes on the disk and what is watched change together. A
        // handler that ran between the two would leave a file behind or take away a good one, so
        // each must be made under a hold.
        if (call == Call::create_hidden || call == Call::link_hidden || call == Call::rename_over ||
            call == Call::copy_all || call == Call::unwatch_new) {
            EXPECT_GT(held, 0) << "call " << static_cast<int>(call) << " made unheld";
        }
    }
    // A set drops repeats, so the two sizes differ if a name was tried twice in a case.
    const std::set<std::string> tried(w.hidden_tried.begin(), w.hidden_tried.end());
    EXPECT_EQ(tried.size(), w.hidden_tried.size()) << "a hidden name tried twice";
    for (const std::string& name : w.hidden_tried) {
        // rfind from position 0 asks whether the name starts this way. For "a-long~name" it must
        // start with ".a-long."; an output without a '~' must be there whole.
        EXPECT_EQ(name.rfind("." + std::string(output.substr(0, output.find('~'))) + ".", 0), 0U)
            << name;
    }
}

void expect_counts(const std::vector<std::pair<Call, int>>& counts) {
    for (const auto& [call, times] : counts) {
        EXPECT_EQ(calls(call), times) << "call " << static_cast<int>(call);
    }
}

// The bytes under `name`, or none.
std::optional<std::string> bytes_of(const char* name) {
    const int node = named(name);
    if (node < 0) {
        // No value says that the name is missing, while an empty string says that the file is
        // there without content. The cases need both: LinkFails leaves none, and
        // CreateRefusedCutBack leaves an empty file.
        return std::nullopt;
    }
    return world().nodes[static_cast<std::size_t>(node)].bytes;
}

// Where an output is opened from, and what the run reads meanwhile.
struct Scene {
    const char* output;
    const char* input = "in";
    bool receive = false;
    // Differs from `output` for a given file: "/dev/stdout" is written, but the bytes are to be
    // found in "log".
    const char* written = nullptr; // the file the output is; null: `output`
    bool output_exists = true;
};

constexpr Scene EXISTING{"out"};
constexpr Scene MISSING{.output = "out", .output_exists = false};
constexpr Scene GIVEN{.output = "/dev/stdout", .written = "log"};
constexpr Scene GIVEN_INPUT{.output = "/dev/fd/5", .written = "in"};
constexpr Scene INPUT{"in"};
constexpr Scene LINE{"tty"};
constexpr Scene SAME_LINE{.output = "tty", .input = "tty", .receive = true};
// One line for both, but read with the user's settings left alone. No settings of the user's are
// then expected to reach make_raw.
constexpr Scene SAME_LINE_AS_SET{.output = "tty", .input = "tty"};
constexpr Scene OTHER_LINE{.output = "tty2", .input = "tty", .receive = true};

constexpr const char* NEW = "NEW";

// The defaults describe a plain run that succeeds: an existing "out" replaced by a renamed new
// file. A row names just what differs from that, so changing a default changes the rows that leave
// it out.
struct OutputCase {
    const char* name;
    Scene scene = EXISTING;
    Writing writing = Writing::replace;
    Rule rule = Rule::rename;
    bool unnamed = false;
    std::vector<Fault> faults{};
    // What the run tells close_output: whether everything was written. False asks for the old
    // state back, except with Writing::in_place or on a line, where the bytes stay.
    bool whole = true;
    // What comes of it: refused, or close_output's answer; then what the output's name holds.
    std::optional<OutputRefused> refused{};
    bool written = true;
    std::optional<std::string> left = NEW;
    std::optional<std::uint64_t> watched_at{}; // while written, where it would be cut back to
    std::vector<std::pair<Call, int>> counts{};
    int user = NO_USER; // what a line's make_raw is given of the user's
};

void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << c.name;
}

class OutputPolicy : public testing::TestWithParam<OutputCase> {};

// Opens the case's output, writes to it and closes it; then what is left.
void run(const OutputCase& c) {
    build(c.rule, c.unnamed, c.scene.output_exists ? c.scene.output : nullptr);
    const char* const written_name = c.scene.written != nullptr ? c.scene.written : c.scene.output;
    // Buffers and states are declared before the two ends that use them and outlive them; the
    // streams need theirs until both are closed.
    const auto buffers = std::make_unique<std::array<StreamBuffer, 2>>();
    InputState<FakeSystem> input_state;
    OutputState<FakeSystem> output_state;
    Policy::In input =
        Policy::open_input(c.scene.input, c.scene.receive, (*buffers)[0], input_state);
    ASSERT_NE(input.stream, nullptr);
    const int output_node = named(c.scene.output);
    // Taken before the output is opened, since its name may lead to another node afterwards.
    const unsigned mode =
        output_node >= 0 ? world().nodes[static_cast<std::size_t>(output_node)].mode : 0;
    // Armed after the input is open, so a fault such as the first stream_of strikes the output and
    // not the input.
    arm(c.faults);
    Policy::Out output =
        Policy::open_output(c.scene.output, input, c.writing, (*buffers)[1], output_state);
    if (c.refused) {
        EXPECT_EQ(output.stream, nullptr);
        EXPECT_EQ(output.refused, *c.refused);
    } else {
        ASSERT_NE(output.stream, nullptr);
        // Whatever the ending handler would find to take back.
        EXPECT_EQ(world().watched_in_place, c.watched_at);
        // While the output is being written, an ending handler must already know of any hidden
        // name.
        expect_watched();
        const int line = named(written_name);
        if (line >= 0 && world().nodes[static_cast<std::size_t>(line)].kind == Kind::line) {
            EXPECT_EQ(world().nodes[static_cast<std::size_t>(line)].settings, RAW_SEND);
        }
        // The three bytes wait in the stream's buffer, so this succeeds even when stream_write is
        // to fail; that failure must come out in close_output's answer.
        EXPECT_GE(std::fputs(NEW, output.stream), 0);
        EXPECT_EQ(Policy::close_output(output, c.whole), c.written);
        EXPECT_EQ(world().raw_user, c.user);
    }
    // Compared before the input is closed, or its own close and put_back would be counted with the
    // output's.
    expect_counts(c.counts);
    Policy::close_input(input);
    EXPECT_EQ(bytes_of(written_name), c.left);
    // A new file took on the old one's mode.
    if (output_node >= 0 && named(c.scene.output) >= 0) {
        EXPECT_EQ(world().nodes[static_cast<std::size_t>(named(c.scene.output))].mode, mode);
    }
    // Index 24 is the first character past the room that hidden_part told the policy of.
    EXPECT_EQ(output_state.place.hidden[HIDDEN_ROOM], world().beyond ? BEYOND : '\0')
        << "a hidden name written past its room";
    expect_nothing_left(c.faults, c.scene.output);
}

TEST_P(OutputPolicy, LeavesTheOldOutputOrTheWholeNewOne) {
    run(GetParam());
}

constexpr const char* OLD = "old";
// The last attempt allowed. With LAST - 1 names reported as taken the last one succeeds; with LAST
// of them the policy gives up.
constexpr int LAST = static_cast<int>(NAME_ATTEMPTS);
constexpr auto CANNOT_OPEN = OutputRefused::cannot_open;
// A folder that refuses this user a new file: the output is written in place.
constexpr Fault REFUSED_NEW{Call::create_hidden, 1, 1, Made::refused};

// clang-format off
std::vector<OutputCase> output_cases() {
    // Made::refused and Made::failed lead different ways: a refused new file sends the policy on
    // to write an existing output in place, while a failed one ends in CANNOT_OPEN with the old
    // bytes kept. Rows that start with REFUSED_NEW use this to get into the in-place path, and
    // their second fault then strikes there. For names, 11 characters still leave room for a
    // hidden name within 24 units; 12 are refused before create_hidden is called.
    return {
        // A new file under a hidden name, renamed over the output once whole.
        {.name = "Renamed", .counts = {{Call::sync_data, 1}, {Call::rename_over, 1}}},
        {.name = "NotWholeKeepsTheOld", .whole = false, .written = false, .left = OLD,
         .counts = {{Call::sync_data, 0}, {Call::rename_over, 0}}},
        {.name = "MissingMadeNew", .scene = MISSING},
        {.name = "CreateFails", .faults = {{Call::create_hidden}}, .refused = CANNOT_OPEN,
         .left = OLD, .counts = {{Call::open_named, 0}}},
        {.name = "CreateRefusedWritesInPlace", .faults = {REFUSED_NEW}, .watched_at = 0},
        {.name = "CreateRefusedCutBack", .faults = {REFUSED_NEW}, .whole = false, .written = false,
         .left = "", .watched_at = 0},
        {.name = "CreateRefusedMissingMakesNone", .scene = MISSING, .faults = {REFUSED_NEW},
         .refused = CANNOT_OPEN, .left = std::nullopt},
        {.name = "NameTakenTriesAgain",
         .faults = {{Call::create_hidden, 1, LAST - 1, Made::exists}},
         .counts = {{Call::create_hidden, LAST}}},
        {.name = "NameTakenEveryTime", .faults = {{Call::create_hidden, 1, LAST, Made::exists}},
         .refused = CANNOT_OPEN, .left = OLD, .counts = {{Call::create_hidden, LAST}}},
        {.name = "LongestNameThatTakesAHiddenName", .scene = {"eleven-unit"}},
        {.name = "NameTooLongForAHiddenName", .scene = {"twelve-units"}, .refused = CANNOT_OPEN,
         .left = OLD, .counts = {{Call::create_hidden, 0}}},
        {.name = "HiddenNameKeepsWhatTheSystemCuts", .scene = {"a-long~name"}},
        {.name = "NoRoomForHiddenName", .faults = {{Call::hidden_part}}, .refused = CANNOT_OPEN,
         .left = OLD, .counts = {{Call::create_hidden, 0}}},
        {.name = "TakeOnFails", .faults = {{Call::take_on}}, .refused = CANNOT_OPEN, .left = OLD},
        {.name = "TakeOnRefusedWritesInPlace", .faults = {{Call::take_on, 1, 1, Made::refused}},
         .watched_at = 0},
        {.name = "NewStreamFails", .faults = {{Call::new_file_stream}}, .refused = CANNOT_OPEN,
         .left = OLD},
        {.name = "FlushFails", .faults = {{Call::stream_write}}, .written = false, .left = OLD,
         .counts = {{Call::sync_data, 0}}},
        {.name = "SyncFails", .faults = {{Call::sync_data}}, .written = false, .left = OLD},
        {.name = "UnwatchFails", .faults = {{Call::unwatch_new}}, .written = false, .left = OLD},
        {.name = "CloseFails", .faults = {{Call::stream_close}}, .written = false, .left = OLD},
        {.name = "RenameFails", .faults = {{Call::rename_over}}, .written = false, .left = OLD},
        // Refusals.
        {.name = "NowhereToOpen", .faults = {{Call::find_output}}, .refused = CANNOT_OPEN,
         .left = OLD},
        {.name = "MayNotWrite", .faults = {{Call::may_write}}, .refused = CANNOT_OPEN, .left = OLD,
         .counts = {{Call::create_hidden, 0}, {Call::open_named, 0}}},
        {.name = "IsTheInput", .scene = INPUT, .refused = OutputRefused::is_input, .left = "input",
         .counts = {{Call::may_write, 0}}},
        {.name = "GivenIsTheInput", .scene = GIVEN_INPUT, .refused = OutputRefused::is_input,
         .left = "input"},
        {.name = "OpenNamedFails", .faults = {REFUSED_NEW, {Call::open_named}},
         .refused = CANNOT_OPEN, .left = OLD},
        {.name = "AnotherFilePutThereSince", .faults = {REFUSED_NEW, {Call::same_file}},
         .refused = CANNOT_OPEN, .left = OLD},
        {.name = "EmptyingFails", .faults = {REFUSED_NEW, {Call::cut}}, .refused = CANNOT_OPEN,
         .left = OLD},
        // Written in place, where no new file replaces it.
        {.name = "InPlaceFlushFailsCutBack", .faults = {REFUSED_NEW, {Call::stream_write}},
         .written = false, .left = "", .watched_at = 0},
        {.name = "InPlaceCloseFailsCutBack", .faults = {REFUSED_NEW, {Call::stream_close}},
         .written = false, .left = "", .watched_at = 0},
        {.name = "InPlaceRule", .rule = Rule::in_place, .watched_at = 0,
         .counts = {{Call::create_unnamed, 0}, {Call::create_hidden, 0}}},
        {.name = "InPlaceRuleCutBack", .rule = Rule::in_place, .whole = false, .written = false,
         .left = "", .watched_at = 0},
        {.name = "WritingInPlace", .writing = Writing::in_place, .whole = false,
         .counts = {{Call::create_hidden, 0}}},
        {.name = "WritingInPlaceMissing", .scene = MISSING, .writing = Writing::in_place},
        {.name = "WritingInPlaceFlushFails", .writing = Writing::in_place,
         .faults = {{Call::stream_write}}, .written = false, .left = ""},
        {.name = "WritingInPlaceCloseFails", .writing = Writing::in_place,
         .faults = {{Call::stream_close}}, .written = false},
        // An unnamed new file, named at close.
        {.name = "UnnamedNamedAtClose", .unnamed = true,
         .counts = {{Call::create_hidden, 0}, {Call::link_hidden, 1}, {Call::rename_over, 1}}},
        {.name = "UnnamedNotWhole", .unnamed = true, .whole = false, .written = false, .left = OLD,
         .counts = {{Call::link_hidden, 0}}},
        {.name = "UnnamedNameTaken", .unnamed = true,
         .faults = {{Call::link_hidden, 1, 3, Made::exists}}, .counts = {{Call::link_hidden, 4}}},
        {.name = "UnnamedNameTakenEveryTime", .unnamed = true,
         .faults = {{Call::link_hidden, 1, LAST, Made::exists}}, .written = false, .left = OLD,
         .counts = {{Call::link_hidden, LAST}, {Call::rename_over, 0}}},
        {.name = "UnnamedLinkFails", .unnamed = true, .faults = {{Call::link_hidden}},
         .written = false, .left = OLD, .counts = {{Call::link_hidden, 1}}},
        {.name = "UnnamedNoRoomForName", .unnamed = true, .faults = {{Call::hidden_part}},
         .written = false, .left = OLD},
        {.name = "UnnamedTakeOnFails", .unnamed = true, .faults = {{Call::take_on}},
         .refused = CANNOT_OPEN, .left = OLD},
        {.name = "UnnamedRenameFails", .unnamed = true, .faults = {{Call::rename_over}},
         .written = false, .left = OLD},
        {.name = "UnnamedNoneMadeTakesHiddenName", .unnamed = true,
         .faults = {{Call::create_unnamed}}, .counts = {{Call::create_hidden, 1}}},
        // A folder that lets no name go: an unnamed file linked under the output's name.
        {.name = "Linked", .scene = MISSING, .rule = Rule::link, .unnamed = true,
         .counts = {{Call::link_as_name, 1}, {Call::rename_over, 0}}},
        {.name = "LinkedNotWhole", .scene = MISSING, .rule = Rule::link, .unnamed = true,
         .whole = false, .written = false, .left = std::nullopt},
        {.name = "LinkFails", .scene = MISSING, .rule = Rule::link, .unnamed = true,
         .faults = {{Call::link_as_name}}, .written = false, .left = std::nullopt},
        {.name = "LinkWithoutUnnamedWritesInPlace", .scene = MISSING, .rule = Rule::link,
         .watched_at = 0, .counts = {{Call::create_hidden, 0}}},
        // A file the shell has open, written where it stands.
        {.name = "Given", .scene = GIVEN, .left = "headNEW", .watched_at = 4},
        {.name = "GivenCutBack", .scene = GIVEN, .whole = false, .written = false, .left = "head",
         .watched_at = 4},
        {.name = "GivenCloseFailsCutBack", .scene = GIVEN, .faults = {{Call::stream_close}},
         .written = false, .left = "head", .watched_at = 4},
        {.name = "GivenIdentifyFails", .scene = GIVEN, .faults = {{Call::identify}},
         .refused = CANNOT_OPEN, .left = "head"},
        {.name = "GivenStreamFails", .scene = GIVEN, .faults = {{Call::stream_of}},
         .refused = CANNOT_OPEN, .left = "head"},
        {.name = "GivenWritingInPlace", .scene = GIVEN, .writing = Writing::in_place,
         .whole = false, .left = "headNEW", .counts = {{Call::cut, 0}}},
        // ... held back in a temporary file where it cannot be cut.
        {.name = "GivenHeldBack", .scene = GIVEN, .faults = {{Call::cut}}, .left = "headNEW",
         .counts = {{Call::copy_all, 1}}},
        {.name = "GivenPositionUnknownHeldBack", .scene = GIVEN, .faults = {{Call::write_position}},
         .left = "headNEW", .counts = {{Call::copy_all, 1}}},
        {.name = "GivenHeldBackNotWhole", .scene = GIVEN, .faults = {{Call::cut}}, .whole = false,
         .written = false, .left = "head", .counts = {{Call::copy_all, 0}}},
        {.name = "GivenHeldBackFlushFails", .scene = GIVEN,
         .faults = {{Call::cut}, {Call::stream_write}}, .written = false, .left = "head",
         .counts = {{Call::copy_all, 0}}},
        // The temporary file's own close loses nothing: all was copied from it.
        {.name = "GivenHeldBackTemporaryCloseFails", .scene = GIVEN,
         .faults = {{Call::cut}, {Call::stream_close, 2}}, .left = "headNEW",
         .counts = {{Call::copy_all, 1}}},
        {.name = "GivenHeldBackCopyFails", .scene = GIVEN,
         .faults = {{Call::cut}, {Call::copy_all}}, .written = false, .left = "head"},
        {.name = "GivenNoDuplicate", .scene = GIVEN, .faults = {{Call::cut}, {Call::duplicate}},
         .refused = CANNOT_OPEN, .left = "head"},
        {.name = "GivenNoTemporary", .scene = GIVEN,
         .faults = {{Call::cut}, {Call::create_temporary}}, .refused = CANNOT_OPEN, .left = "head"},
        // Lines: all sent, then put back.
        {.name = "Line", .scene = LINE, .whole = false,
         .counts = {{Call::make_raw, 1}, {Call::drain, 1}, {Call::put_back, 1}}},
        {.name = "LineRawFails", .scene = LINE, .faults = {{Call::make_raw}},
         .refused = CANNOT_OPEN, .left = ""},
        {.name = "LineFlushFailsNoDrain", .scene = LINE, .faults = {{Call::stream_write}},
         .written = false, .left = "", .counts = {{Call::drain, 0}, {Call::put_back, 1}}},
        {.name = "LineDrainFails", .scene = LINE, .faults = {{Call::drain}}, .written = false,
         .counts = {{Call::put_back, 1}}},
        {.name = "LinePutBackFails", .scene = LINE, .faults = {{Call::put_back}}, .written = false},
        {.name = "LineCloseFails", .scene = LINE, .faults = {{Call::stream_close}},
         .written = false, .counts = {{Call::put_back, 1}}},
        {.name = "SameLineKeepsUsersFlowControl", .scene = SAME_LINE, .user = USER},
        {.name = "SameLineRawFails", .scene = SAME_LINE, .faults = {{Call::make_raw}},
         .refused = CANNOT_OPEN, .left = ""},
        {.name = "SameLineReadAsSet", .scene = SAME_LINE_AS_SET},
        {.name = "OtherLine", .scene = OTHER_LINE},
    };
}
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, OutputPolicy, testing::ValuesIn(output_cases()),
                         [](const testing::TestParamInfo<OutputCase>& row) {
                             // Used as part of the test's name, so each row needs a name of its
                             // own made of letters, digits or underscores.
                             return row.param.name;
                         });

// Where no copy can be had to cut the file back through should its close fail, the run gives up
// before the close.
TEST(OutputPolicy, InPlaceCloseWithNoCopyGivesUpFirst) {
    // The faults strike in turn: the new file is refused, so the old one is written in place; the
    // copy cannot be had; and the close would fail as well. A failed close still frees the slot,
    // so the file has to be cut to 0 before it.
    run({.name = "InPlaceCloseFailsWithNoCopyCutBack",
         .faults = {REFUSED_NEW, {Call::duplicate}, {Call::stream_close}},
         .written = false,
         .left = "",
         .watched_at = 0});
}

struct InputCase {
    const char* name;
    const char* path = "in";
    bool receive = false;
    std::vector<Fault> faults{};
    bool opened = true;
    // Looked at between open and close, while the line is in use; for a file the value stays USER.
    int settings = USER; // the line's, while it is read
    std::string read = "input";
    bool failed = false;
    std::vector<std::pair<Call, int>> counts{};
};

void PrintTo(const InputCase& c, std::ostream* out) {
    *out << c.name;
}

class InputPolicy : public testing::TestWithParam<InputCase> {};

TEST_P(InputPolicy, ReadsAndPutsTheLineBack) {
    const InputCase& c = GetParam();
    build(Rule::rename, false, nullptr);
    // Armed before the input is opened, unlike in run(), because here it is the opening itself
    // that is to fail.
    arm(c.faults);
    const auto buffer = std::make_unique<StreamBuffer>();
    InputState<FakeSystem> state;
    Policy::In input = Policy::open_input(c.path, c.receive, *buffer, state);
    EXPECT_EQ(input.stream != nullptr, c.opened);
    if (input.stream != nullptr) {
        const int node = named(c.path);
        EXPECT_EQ(world().nodes[static_cast<std::size_t>(node)].settings, c.settings);
        // Four bytes are fewer than most inputs here hold, so reading takes several calls and has
        // to go on where it stopped.
        std::array<std::uint8_t, 4> piece{};
        std::string read;
        bool failed = false;
        // Starts at 1 so that the loop is entered. It ends at a read of 0 bytes or at a failure,
        // and what came with the last read is still added.
        for (std::size_t got = 1; got > 0 && !failed;) {
            got = Policy::read(input, piece, failed);
            read.append(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
        }
        EXPECT_EQ(read, c.read);
        // A failure may be told by a read or only when asked for at the end, and either counts.
        // The line that hung up gives its whole "cut" and must still be reported as failed.
        EXPECT_EQ(failed || Policy::failed(input), c.failed);
        Policy::close_input(input);
        EXPECT_EQ(input.stream, nullptr);
    }
    // Compared after the close, since putting a line back belongs to it.
    expect_counts(c.counts);
    expect_nothing_left(c.faults);
}

// clang-format off
std::vector<InputCase> input_cases() {
    // A line opened to be received is made raw and read past its stream, hence no stream_read; the
    // same line read as set goes through the stream, hence no make_raw and no receive. Rows with
    // `opened` false stop after the opening and check that nothing stays open or changed.
    return {
        {.name = "File", .counts = {{Call::read_line_settings, 0}}},
        {.name = "FileReadFails", .faults = {{Call::stream_read}}, .read = "", .failed = true},
        {.name = "Missing", .path = "nothing", .opened = false},
        {.name = "OpenFails", .faults = {{Call::open_input}}, .opened = false},
        {.name = "StreamFails", .faults = {{Call::stream_of}}, .opened = false},
        {.name = "LineReceived", .path = "tty", .receive = true, .settings = RAW_RECEIVE,
         .read = "from the line", .counts = {{Call::stream_read, 0}, {Call::put_back, 1}}},
        {.name = "LineReadAsSet", .path = "tty", .read = "from the line",
         .counts = {{Call::make_raw, 0}, {Call::receive, 0}}},
        {.name = "LineRawFails", .path = "tty", .receive = true, .faults = {{Call::make_raw}},
         .opened = false},
        {.name = "LineReceiveFails", .path = "tty", .receive = true, .faults = {{Call::receive}},
         .settings = RAW_RECEIVE, .read = "", .failed = true},
        {.name = "LineHungUp", .path = "hup", .read = "cut", .failed = true},
    };
}
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, InputPolicy, testing::ValuesIn(input_cases()),
                         [](const testing::TestParamInfo<InputCase>& row) {
                             return row.param.name;
                         });

} // namespace
} // namespace tromvel
