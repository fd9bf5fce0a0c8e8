/*
 * Tests the LZFSE encoder and decoder with reference files, generated inputs and streams that are
 * built by hand or damaged on purpose. The local decode and encode helpers wrap the library calls
 * and also look for writes outside the permitted range. Little-endian readers and writers take
 * block headers apart, so the tests can learn a stream's block kinds and change single header
 * fields without help from the code under test. Cases come from fixtureCases, shapes and damages,
 * and the tests loop over them with the case name in the trace.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Lzfse/Lzfse.hpp"
#include "Platform/SplitMix64.hpp"
#include "Support/TestSupport.hpp"

namespace lzfse_test {

namespace {

using Bytes = std::vector<uint8_t>;
using Kind = Lzfse::DecodeError::Kind;

Bytes fixture(const std::string& name) {
    const std::string text = TestSupport::readFile(std::string(LUMIVANE_FIXTURES_DIR) + "/lzfse/" + name);
    return Bytes(text.begin(), text.end());
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Reads little-endian, so the bytes 62 76 78 32 give 0x32787662. Each byte is widened to uint32_t
// first, because it would otherwise become a signed int and shifting it by 24 could overflow.
// There is no bounds check: the caller must have four bytes at the offset.
uint32_t get32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint64_t get64(const Bytes& b, size_t at) { return get32(b, at) | uint64_t{get32(b, at + 4)} << 32; }
void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}
void put64(Bytes& b, size_t at, uint64_t v) {
    put32(b, at, static_cast<uint32_t>(v));
    put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

/// Decodes into a buffer of exactly `capacity` bytes; on success, the room after the decoded
/// bytes must be left as it was.
std::expected<Bytes, Lzfse::DecodeError> decode(const Bytes& in, size_t capacity) {
    // The fill makes a stray write visible in the unused room. When the capacity equals the
    // decoded size there is no such room, and only a memory checker would notice an overrun.
    Bytes out(capacity, 0xA5);
    auto n = Lzfse::decodeChecked(in.data(), in.size(), out.data(), out.size());
    if (!n) return std::unexpected(n.error());
    for (size_t i = *n; i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << "written past the decoded bytes";
    out.resize(*n);
    return out;
}

/// Our encoding with the given capacity; empty when it does not fit. The buffer is exactly the
/// capacity, so a write past it is caught (by ASan, and by the check of the spare tail below).
Bytes encode(const Bytes& in, size_t capacity, void* scratch = nullptr) {
    Bytes out(capacity + 16, 0xA5);
    const size_t n = Lzfse::encode(in.data(), in.size(), out.data(), capacity, scratch);
    for (size_t i = capacity; i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << "written past the capacity";
    out.resize(n);
    return out;
}

// A stream's block kinds in order, read from the block headers alone.
std::vector<std::string> blockKinds(const Bytes& s) {
    // The walk goes from header to header by the sizes stored there. It ends after the first magic
    // without a size rule, normally bvx$ but also bvx1 or an unknown one, which is still listed.
    // The loop condition covers only the four magic bytes, so callers pass streams whose headers
    // are complete.
    std::vector<std::string> kinds;
    size_t at = 0;
    while (at + 4 <= s.size()) {
        const std::string magic(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at) + 4);
        kinds.push_back(magic);
        if (magic == "bvx-") {
            at += 8 + get32(s, at + 4);
        } else if (magic == "bvxn") {
            at += 12 + get32(s, at + 8);
        } else if (magic == "bvx2") {
            // The block length is the header size (low 32 bits of the word at 24), the literal
            // payload (bits 20 to 39 of the word at 8) and the LMD payload (bits 40 to 59 of the
            // word at 16). The header size already includes the frequency tables.
            at += static_cast<uint32_t>(get64(s, at + 24)) + ((get64(s, at + 8) >> 20) & 0xFFFFF) +
                  ((get64(s, at + 16) >> 40) & 0xFFFFF);
        } else {
            break;
        }
    }
    return kinds;
}

size_t countOf(const std::vector<std::string>& kinds, const std::string& kind) {
    return static_cast<size_t>(std::count(kinds.begin(), kinds.end(), kind));
}

// Deterministic test data.
Bytes bytesFrom(SplitMix64& rng, size_t n) {
    Bytes b(n);
    for (auto& c : b) c = static_cast<uint8_t>(rng());
    return b;
}

// The same seed gives the same text up to the cut, so words(4095, 1) is words(4096, 1) without its
// last byte. Those two shapes therefore differ in size alone, yet expect different block kinds.
Bytes words(size_t n, uint64_t seed) {
    static const char* const vocabulary[] = {"connection", "opened", "closed", "request", "handled", "cache",
                                             "miss",       "hit",    "query",  "took",    "ms",      "user",
                                             "session",    "token",  "error",  "retry",   "timeout", "db"};
    SplitMix64 rng{seed};
    std::string text;
    while (text.size() < n) {
        text += vocabulary[rng() % std::size(vocabulary)];
        text += rng() % 7 == 0 ? '\n' : ' ';
        if (rng() % 5 == 0) text += std::to_string(rng() % 100000);
    }
    text.resize(n);
    return ascii(text);
}

struct FixtureCase {
    const char* name;
    std::vector<std::string> kinds;  // the reference encoder's blocks
    // Small inputs fail this because of the framing: text_100 as a raw block takes 8 + 100 + 4 =
    // 112 bytes.
    bool shrinks;                    // compresses into no more than its own size
};

const std::vector<FixtureCase>& fixtureCases() {
    static const std::vector<FixtureCase> cases = {
        {"empty", {"bvx-", "bvx$"}, false},
        {"one_byte", {"bvx-", "bvx$"}, false},
        {"text_100", {"bvx-", "bvx$"}, false},
        {"lzvn_example", {"bvxn", "bvx$"}, true},
        {"json_lines_4095", {"bvxn", "bvx$"}, true},
        {"json_lines_4096", {"bvx2", "bvx$"}, true},
        {"mixed_log_64k", {"bvx2", "bvx$"}, true},
        {"random_300k", {"bvx2", "bvx2", "bvx2", "bvx2", "bvx2", "bvx2", "bvx2", "bvx2", "bvx$"}, false},
        {"repeat_200k", {"bvx2", "bvx$"}, true},
    };
    return cases;
}

TEST(LzfseTest, DecodesEveryReferenceStreamExactly) {
    for (const auto& c : fixtureCases()) {
        SCOPED_TRACE(c.name);
        const Bytes raw = fixture(std::string(c.name) + ".raw");
        const Bytes packed = fixture(std::string(c.name) + ".lzfse");
        ASSERT_EQ(blockKinds(packed), c.kinds);

        // Exact capacity, generous capacity, and the plain call all give the input back.
        EXPECT_EQ(decode(packed, raw.size()), raw);
        EXPECT_EQ(decode(packed, raw.size() + 1000), raw);
        Bytes out(raw.size());
        EXPECT_EQ(Lzfse::decode(packed.data(), packed.size(), out.data(), out.size()), raw.size());
        EXPECT_EQ(out, raw);
        // Bytes after the end-of-stream block are not part of the stream.
        EXPECT_EQ(decode(packed + ascii("trailing garbage"), raw.size()), raw);

        // One byte short of room is a failure, never a cut-down success.
        if (!raw.empty()) {
            EXPECT_EQ(decode(packed, raw.size() - 1).error().kind, Kind::outputTooSmall);
            Bytes small(raw.size() - 1);
            EXPECT_EQ(Lzfse::decode(packed.data(), packed.size(), small.data(), small.size()), 0u);
        }
    }
}

TEST(LzfseTest, EmptyResultIsToldApartFromFailure) {
    const Bytes endOnly = ascii("bvx$");
    // A stream with only the end block is a success of 0 bytes. The plain call also answers 0 for
    // junk, so only the checked call can tell the two apart.
    EXPECT_EQ(Lzfse::decodeChecked(endOnly.data(), endOnly.size(), nullptr, 0), 0u);
    EXPECT_EQ(Lzfse::decodeChecked(nullptr, 0, nullptr, 0).error().kind, Kind::truncatedInput);
    const Bytes junk = ascii("junk");
    EXPECT_EQ(Lzfse::decodeChecked(junk.data(), junk.size(), nullptr, 0).error().kind, Kind::malformed);
    EXPECT_EQ(Lzfse::decode(junk.data(), junk.size(), nullptr, 0), 0u);
}

// Re-wraps every `bvx2` block of a stream as the older `bvx1` form: same payloads, with the
// packed header fields and the prefix-coded frequency tables spelled out as plain integers.
Bytes asFirstGeneration(const Bytes& s) {
    Bytes out;
    size_t at = 0;
    for (const auto& kind : blockKinds(s)) {
        if (kind != "bvx2") {
            const size_t size = kind == "bvx$" ? 4 : kind == "bvx-" ? 8 + get32(s, at + 4) : 12 + get32(s, at + 8);
            out.insert(out.end(), s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + size));
            at += size;
            continue;
        }
        // The packed words hold several fields side by side. The first has the literal count in
        // bits 0 to 19, the literal payload size in 20 to 39, the triplet count in 40 to 59 and
        // the literal stream's bit count in the three bits above.
        const uint64_t p0 = get64(s, at + 8), p1 = get64(s, at + 16), p2 = get64(s, at + 24);
        const uint32_t headerSize = static_cast<uint32_t>(p2);
        const uint32_t literalPayload = (p0 >> 20) & 0xFFFFF, lmdPayload = (p1 >> 40) & 0xFFFFF;
        // The size is fixed: 50 bytes of plain fields, 360 two-byte frequencies up to byte 770,
        // and two bytes left at zero.
        Bytes h(772, 0);
        put32(h, 0, 0x31787662);
        put32(h, 4, get32(s, at + 4));
        put32(h, 8, literalPayload + lmdPayload);
        put32(h, 12, p0 & 0xFFFFF);
        put32(h, 16, (p0 >> 40) & 0xFFFFF);
        put32(h, 20, literalPayload);
        put32(h, 24, lmdPayload);
        // The packed field stores the bit count plus 7, so 7 becomes 0 and 0 becomes -7, which is
        // written in two's complement as 0xFFFFFFF9.
        put32(h, 28, static_cast<uint32_t>(static_cast<int32_t>((p0 >> 60) & 7) - 7));
        // Four 10-bit literal states fill the low 40 bits of the second word; the third word holds
        // three more from bit 32 on, above the header size.
        for (int i = 0; i < 4; ++i) put16(h, 32 + 2 * i, (p1 >> (10 * i)) & 0x3FF);
        put32(h, 40, static_cast<uint32_t>(static_cast<int32_t>((p1 >> 60) & 7) - 7));
        put16(h, 44, (p2 >> 32) & 0x3FF);
        put16(h, 46, (p2 >> 42) & 0x3FF);
        put16(h, 48, (p2 >> 52) & 0x3FF);
        size_t bit = (at + 32) * 8;
        auto next = [&] {
            const uint32_t b = (s[bit / 8] >> (bit % 8)) & 1u;
            ++bit;
            return b;
        };
        auto field = [&](int n) {
            uint32_t v = 0;
            for (int i = 0; i < n; ++i) v |= next() << i;
            return v;
        };
        // A prefix gives the range of each frequency: 0 leads to 0 or 1, 10 to 2 or 3, 110 to 4
        // through 7, 1110 to 8 through 23, and 1111 to 24 and up. The bits 1, 1, 0 followed by 1,
        // 0 give 4 + 1 = 5, as the low bit comes first. The tests must stay in this order, since
        // each call to next uses up a bit.
        for (int i = 0; i < 360; ++i) {
            uint32_t v;
            if (!next()) v = next();
            else if (!next()) v = 2 + next();
            else if (!next()) v = 4 + field(2);
            else if (!next()) v = 8 + field(4);
            else v = 24 + field(10);
            put16(h, 50 + 2 * static_cast<size_t>(i), v);
        }
        out.insert(out.end(), h.begin(), h.end());
        const size_t payload = at + headerSize;
        out.insert(out.end(), s.begin() + static_cast<long>(payload),
                   s.begin() + static_cast<long>(payload + literalPayload + lmdPayload));
        at = payload + literalPayload + lmdPayload;
    }
    return out;
}

TEST(LzfseTest, DecodesFirstGenerationBlocks) {
    for (const char* name : {"json_lines_4096", "mixed_log_64k", "random_300k"}) {
        SCOPED_TRACE(name);
        const Bytes old = asFirstGeneration(fixture(std::string(name) + ".lzfse"));
        // Only the front kind is checked, because blockKinds has no size rule for bvx1 and stops
        // there.
        ASSERT_EQ(blockKinds(old).front(), "bvx1");
        EXPECT_EQ(decode(old, 400000), fixture(std::string(name) + ".raw"));
    }
}

TEST(LzfseTest, EncodesFixturesAsSmallAsTheReference) {
    for (const auto& c : fixtureCases()) {
        SCOPED_TRACE(c.name);
        const Bytes raw = fixture(std::string(c.name) + ".raw");
        const size_t reference = fixture(std::string(c.name) + ".lzfse").size();

        const Bytes packed = encode(raw, 2 * raw.size() + 64);
        ASSERT_FALSE(packed.empty());
        EXPECT_EQ(decode(packed, raw.size()), raw);
        // Allows up to 10 percent more than the reference, in whole numbers: a reference of 1000
        // bytes accepts at most 1100.
        EXPECT_LE(packed.size() * 10, reference * 11) << "ours " << packed.size() << ", reference " << reference;
        RecordProperty(std::string(c.name) + "_bytes", std::to_string(packed.size()));

        // The batch rule: room for no more than the input itself.
        const Bytes batch = encode(raw, raw.size());
        EXPECT_EQ(!batch.empty(), c.shrinks);
        if (!batch.empty()) {
            EXPECT_EQ(decode(batch, raw.size()), raw);
        }
    }
}

struct Shape {
    std::string name;
    Bytes input;
    std::vector<std::string> kinds;     // expected block kinds, or empty to skip the check
    size_t atLeastLzfseBlocks = 0;      // for inputs that must be split
    std::optional<size_t> atMost = {};  // for inputs whose size shows that a match was found
};

std::vector<Shape> shapes() {
    // All the noise comes from this one generator, so the order of the shapes matters: a new shape
    // that draws from it changes the bytes of later ones that draw too.
    SplitMix64 rng{42};
    std::vector<Shape> s;
    const std::vector<std::string> raw = {"bvx-", "bvx$"}, lzvn = {"bvxn", "bvx$"}, lzfse = {"bvx2", "bvx$"};
    s.push_back({"empty", {}, raw});
    s.push_back({"one byte", {0x00}, raw});
    s.push_back({"seven bytes", ascii("aaaaaaa"), raw});
    s.push_back({"eight repeating bytes", ascii("abababab"), {}});
    s.push_back({"text of 4095 bytes", words(4095, 1), lzvn});
    s.push_back({"text of 4096 bytes", words(4096, 1), lzfse});
    // Literal runs longer than one triplet or LZVN instruction carries, then matches.
    Bytes noise = bytesFrom(rng, 1000);
    s.push_back({"long literal runs, small", noise + noise, lzvn});
    Bytes bigNoise = bytesFrom(rng, 20000);
    s.push_back({"long literal runs, large", bigNoise + bigNoise, lzfse});
    // More literals than one block holds: a second block, whose matches reach into the first.
    Bytes many = bytesFrom(rng, 60000);
    // The first 60000 bytes are noise with next to nothing to match, so they become literals. The
    // second 60000 repeat them at distance 60000.
    s.push_back({"over 40000 literals", many + many, {}, 2});
    // More matches than one block holds.
    s.push_back({"over 10000 matches", words(200000, 7), {}, 3});
    // Matches longer than one triplet carries; D = 1 and short self-overlapping patterns.
    s.push_back({"6000 equal bytes", Bytes(6000, 'x'), lzfse, 0, 200});
    s.push_back({"ab repeated",
                 [] {
                     std::string t;
                     while (t.size() < 9000) t += "ab";
                     return ascii(t);
                 }(),
                 lzfse, 0, 200});
    s.push_back({"abc repeated, small",
                 [] {
                     std::string t;
                     while (t.size() < 300) t += "abc";
                     return ascii(t);
                 }(),
                 lzvn, 0, 40});
    // A 300-byte piece repeated at distances around the limits of the distance codes. Zeros in
    // between keep the first copy findable.
    // Found, the second copy costs far less than fresh bytes would.
    for (size_t distance : {size_t{65535}, size_t{65536}, size_t{262139}, size_t{262140}}) {
        const Bytes piece = bytesFrom(rng, 300);
        const Bytes in = piece + Bytes(distance - piece.size(), 0) + piece;
        const Bytes fresh = piece + Bytes(distance - piece.size(), 0) + bytesFrom(rng, 300);
        // The same input with a new tail is the yardstick. Random bytes hardly compress, so a copy
        // that is found must save at least 250 of its 300 bytes. For a distance above 262139 no
        // size limit is set, and the block kinds and the round trip are what is checked.
        const size_t freshSize = encode(fresh, 2 * fresh.size()).size();
        const bool reachable = distance <= 262139;
        s.push_back({"piece again after " + std::to_string(distance), in, lzfse, 0,
                     reachable ? std::optional<size_t>(freshSize - 250) : std::nullopt});
    }
    return s;
}

TEST(LzfseTest, RoundTripsShapesThatStressTheFormat) {
    std::vector<uint8_t> scratch(Lzfse::encodeScratchSize(), 0xEE);
    for (const auto& c : shapes()) {
        SCOPED_TRACE(c.name);
        const Bytes packed = encode(c.input, 2 * c.input.size() + 64);
        ASSERT_FALSE(packed.empty());
        EXPECT_EQ(decode(packed, c.input.size()), c.input);
        const auto kinds = blockKinds(packed);
        if (!c.kinds.empty()) {
            EXPECT_EQ(kinds, c.kinds);
        }
        EXPECT_GE(countOf(kinds, "bvx2"), c.atLeastLzfseBlocks);
        if (c.atMost) {
            EXPECT_LE(packed.size(), *c.atMost);
        }
        // A work area reused from the previous input changes nothing.
        EXPECT_EQ(encode(c.input, 2 * c.input.size() + 64, scratch.data()), packed);

        // Exactly the room needed is enough; one byte less never gives a broken stream.
        EXPECT_EQ(encode(c.input, packed.size()), packed);
        if (!packed.empty()) {
            const Bytes tight = encode(c.input, packed.size() - 1);
            EXPECT_LE(tight.size(), packed.size() - 1);
            if (!tight.empty()) {
                EXPECT_EQ(decode(tight, c.input.size()), c.input);
            }
        }
    }
}

// A one-triplet `bvx2` or `bvx1` block built by hand. Every table holds a single symbol, so no
// state or extra bits are needed and each field can be set to exactly the damage under test.
struct Crafted {
    // A triplet emits l literals and then copies m bytes from distance d. The defaults give one
    // literal a and three copies of it at distance 1, which makes the 4 bytes aaaa.
    uint32_t l = 1, m = 3, d = 1;  // each below 4, so symbol = value
    uint32_t literals = 4;
    uint32_t triplets = 1;
    int rawDelta = 0;
    bool lTableTooFull = false;
    bool firstGeneration = false;
};

Bytes craft(const Crafted& c) {
    // One array holds all four tables: L from 0, M from 20, D from 40 and the literals from 104.
    // Giving one symbol the full count of its table (64, 64, 256 or 1024) leaves no other choice,
    // so coding it costs no bits.
    uint16_t freq[360] = {};
    freq[c.l] = 64;
    if (c.lTableTooFull) freq[(c.l + 1) % 20] = 1;
    freq[20 + c.m] = 64;
    freq[40 + c.d] = 256;
    freq[104 + 'a'] = 1024;
    const uint32_t rawBytes = static_cast<uint32_t>(static_cast<int>(c.triplets * (c.l + c.m)) + c.rawDelta);
    // Eight zero bytes serve as the LMD payload, and both header forms give its size as 8. The
    // literal payload has size 0, because its only symbol needs no bits.
    const Bytes lmd(8, 0);
    Bytes block;
    if (c.firstGeneration) {
        block.assign(772, 0);
        put32(block, 0, 0x31787662);
        put32(block, 4, rawBytes);
        put32(block, 12, c.literals);
        put32(block, 16, c.triplets);
        put32(block, 24, 8);
        for (int i = 0; i < 360; ++i) put16(block, 50 + 2 * static_cast<size_t>(i), freq[i]);
    } else {
        std::vector<bool> bits;
        auto field = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i) bits.push_back((v >> i) & 1);
        };
        for (uint16_t f : freq) {
            // Only 0, 1 and values from 24 to 1047 can be written here; 2 to 23 would make f - 24u
            // wrap. A count of 64 becomes 1111 and then 40 in ten bits. With the default fields
            // 356 entries take 2 bits and 4 take 14, together 768 bits or 96 bytes, so the header
            // is 32 + 96 = 128 bytes long.
            if (f <= 1) {
                bits.push_back(false);
                bits.push_back(f == 1);
            } else {
                field(0xF, 4);  // the long form, for 24 and more
                field(f - 24u, 10);
            }
        }
        const size_t headerSize = 32 + (bits.size() + 7) / 8;
        block.assign(headerSize, 0);
        for (size_t i = 0; i < bits.size(); ++i) block[32 + i / 8] |= static_cast<uint8_t>(bits[i] << (i % 8));
        put32(block, 0, 0x32787662);
        put32(block, 4, rawBytes);
        // A 7 in the top field stands for a bit count of 0, matching the zeros the
        // first-generation form keeps at bytes 28 and 40.
        put64(block, 8, uint64_t{c.literals} | uint64_t{c.triplets} << 40 | uint64_t{7} << 60);
        put64(block, 16, uint64_t{8} << 40 | uint64_t{7} << 60);
        put64(block, 24, headerSize);
    }
    return block + lmd;
}

struct Damage {
    std::string name;
    Bytes stream;
    size_t capacity;
    std::optional<Kind> expected;  // nothing: the stream is valid (a control for the builders)
};

// Changes one packed field by adding a value shifted to its place. Word 0, 1 or 2 lies at byte 8,
// 16 or 24. Nothing is masked, so a field that overflows carries into the one above it.
Bytes withP(Bytes s, size_t word, uint64_t add) {
    put64(s, 8 + 8 * word, get64(s, 8 + 8 * word) + add);
    return s;
}

std::vector<Damage> damages() {
    const Bytes end = ascii("bvx$");
    const Bytes json = fixture("json_lines_4096.lzfse");
    const Bytes lzvn = fixture("lzvn_example.lzfse");
    const Bytes one = fixture("one_byte.lzfse");
    std::vector<Damage> d;
    auto add = [&](std::string name, Bytes s, size_t capacity, std::optional<Kind> kind) {
        d.push_back({std::move(name), std::move(s), capacity, kind});
    };
    auto edited = [](Bytes s, auto edit) {
        edit(s);
        return s;
    };
    const size_t jsonRaw = 4096, lzvnRaw = 67;

    // Cut short.
    add("no end-of-stream block", Bytes(json.begin(), json.end() - 4), jsonRaw, Kind::truncatedInput);
    add("end-of-stream block cut", Bytes(json.begin(), json.end() - 2), jsonRaw, Kind::truncatedInput);
    add("LZFSE header cut", Bytes(json.begin(), json.begin() + 20), jsonRaw, Kind::truncatedInput);
    // Byte 100 is past the fixed 32 and still inside the tables: 360 entries of at least 2 bits
    // take 90 bytes, so the header has 122 or more.
    add("LZFSE tables cut", Bytes(json.begin(), json.begin() + 100), jsonRaw, Kind::truncatedInput);
    add("LZFSE payload cut", Bytes(json.begin(), json.end() - 14), jsonRaw, Kind::truncatedInput);
    add("LZVN payload cut", Bytes(lzvn.begin(), lzvn.end() - 10), lzvnRaw, Kind::truncatedInput);
    add("raw block cut", Bytes(one.begin(), one.begin() + 8), 1, Kind::truncatedInput);

    // Lying lengths.
    add("raw block longer than the input", edited(one, [](Bytes& s) { put32(s, 4, 1000); }), 2000,
        Kind::truncatedInput);
    // The room of 100 is well above the 67 real bytes, so the failure has to come from the wrong
    // size and not from a lack of room.
    add("LZVN block claims one byte more", edited(lzvn, [](Bytes& s) { put32(s, 4, 68); }), 100, Kind::malformed);
    add("LZVN block claims one byte less", edited(lzvn, [](Bytes& s) { put32(s, 4, 66); }), 100, Kind::malformed);
    add("LZVN payload claims one byte less", edited(lzvn, [](Bytes& s) { put32(s, 8, 40); }), 100, Kind::malformed);
    add("LZVN payload claims one byte more", edited(lzvn, [](Bytes& s) { put32(s, 8, 42); }), 100, Kind::malformed);
    add("LZVN payload past the input", edited(lzvn, [](Bytes& s) { put32(s, 8, 0x7FFFFFFF); }), 100,
        Kind::truncatedInput);
    add("LZFSE block claims one byte more", edited(json, [](Bytes& s) { put32(s, 4, 4097); }), 5000, Kind::malformed);
    add("LZFSE block claims one byte less", edited(json, [](Bytes& s) { put32(s, 4, 4095); }), 5000, Kind::malformed);
    add("LZFSE block claims more than the room", json, 4095, Kind::outputTooSmall);
    add("header one byte too long", withP(json, 2, 1), jsonRaw, Kind::malformed);
    add("literal payload one byte longer", withP(json, 0, uint64_t{1} << 20), jsonRaw, Kind::malformed);
    // Adding 4 keeps the count a multiple of 4, so the stream must be refused for another reason
    // than in the crafted case with 3 literals.
    add("four literals more", withP(json, 0, 4), jsonRaw, Kind::malformed);
    // Adding all ones from bit 40 up wraps around and takes 1 off the triplet count, leaving the
    // lower fields alone.
    add("one triplet fewer", withP(json, 0, uint64_t(-1) << 40), jsonRaw, Kind::malformed);
    add("LMD payload past the input", withP(json, 1, uint64_t{0xFFFF} << 40), jsonRaw, Kind::truncatedInput);
    add("LZVN block with no output", edited(lzvn, [](Bytes& s) { put32(s, 4, 0); }), 100, Kind::malformed);

    // Bytes no encoder writes.
    add("unknown magic", edited(json, [](Bytes& s) { s[3] = 'z'; }), jsonRaw, Kind::malformed);
    add("unknown magic after a good block", Bytes(one.begin(), one.end() - 4) + ascii("bvx%"), 1, Kind::malformed);
    for (uint8_t op : {0x1E, 0x3E, 0x70, 0x7F, 0xD0, 0xDF}) {
        add("undefined LZVN opcode " + std::to_string(op), edited(lzvn, [op](Bytes& s) { s[12] = op; }), 100,
            Kind::malformed);
    }
    auto lzvnBlock = [&](uint32_t rawBytes, Bytes payload) {
        Bytes b = ascii("bvxn") + Bytes(8, 0);
        // The 8-byte end instruction is added to each payload and counted in the stored size, so
        // the control case below has 4 + 8 = 12 payload bytes.
        payload = payload + Bytes{0x06, 0, 0, 0, 0, 0, 0, 0};
        put32(b, 4, rawBytes);
        put32(b, 8, static_cast<uint32_t>(payload.size()));
        return b + payload + end;
    };
    // E1 carries the one literal a, and 00 01 copies 3 bytes from distance 1, which makes the 4
    // bytes declared. As a valid stream it shows that the refusals below come from the changed
    // bytes and not from the builder.
    add("LZVN control block", lzvnBlock(4, {0xE1, 'a', 0x00, 0x01}), 4, std::nullopt);
    add("LZVN match before any distance", lzvnBlock(3, {0xF3}), 10, Kind::malformed);
    add("LZVN previous distance before any", lzvnBlock(4, {0x46, 'a'}), 10, Kind::malformed);
    add("LZVN distance beyond the output", lzvnBlock(4, {0xE1, 'a', 0x00, 0x02}), 10, Kind::malformed);
    add("LZVN distance of zero", lzvnBlock(4, {0xE1, 'a', 0x00, 0x00}), 10, Kind::malformed);
    add("LZVN literals past the payload", lzvnBlock(15, {0xEF, 'a', 'b'}), 20, Kind::malformed);
    add("LZVN match into an earlier block", ascii("bvx-") + Bytes{2, 0, 0, 0, 'x', 'y'} + lzvnBlock(4, {0x08, 0x02}), 6,
        std::nullopt);
    add("non-zero padding in the tables' stream",
        edited(json,
               [](Bytes& s) {
                   const uint64_t p0 = get64(s, 8), p1 = get64(s, 16), p2 = get64(s, 24);
                   // Whichever stream ends in padding bits gets one of them set.
                   const size_t header = static_cast<uint32_t>(p2), literal = (p0 >> 20) & 0xFFFFF,
                                lmd = (p1 >> 40) & 0xFFFFF;
                   // A stored 7 means the stream fills its last byte. A smaller value leaves at
                   // least the top bit of that byte unused, and 0x80 is that bit.
                   if (((p0 >> 60) & 7) != 7) s[header + literal - 1] |= 0x80;
                   else s[header + literal + lmd - 1] |= 0x80;
               }),
        jsonRaw, Kind::malformed);

    const Bytes aaaa = ascii("aaaa");
    add("crafted control block", craft({}) + end, 4, std::nullopt);
    add("crafted control block, first generation", craft({.firstGeneration = true}) + end, 4, std::nullopt);
    add("crafted block one byte short of room", craft({}) + end, 3, Kind::outputTooSmall);
    // A d of 0 stands for the previous distance, and the first triplet has none.
    add("first triplet repeats a distance", craft({.d = 0}) + end, 10, Kind::malformed);
    add("first generation, repeated distance first", craft({.d = 0, .firstGeneration = true}) + end, 10,
        Kind::malformed);
    add("distance beyond the output", craft({.d = 2}) + end, 10, Kind::malformed);
    // The raw block has already put z in the output, so after the literal a distance of 2 reaches
    // z and is valid, unlike in the case above.
    add("distance into an earlier block", ascii("bvx-") + Bytes{1, 0, 0, 0, 'z'} + craft({.d = 2}) + end, 10,
        std::nullopt);
    // Two triplets of 3 literals need 6, but the block holds 4.
    add("more literals used than decoded", craft({.l = 3, .literals = 4, .triplets = 2}) + end, 20, Kind::malformed);
    add("frequencies above the state count", craft({.lTableTooFull = true}) + end, 10, Kind::malformed);
    add("literal count not a multiple of 4", craft({.literals = 3}) + end, 10, Kind::malformed);
    add("crafted block claims a byte more", craft({.rawDelta = 1}) + end, 10, Kind::malformed);
    return d;
}

TEST(LzfseTest, DamagedStreamsFailCleanly) {
    for (const auto& c : damages()) {
        SCOPED_TRACE(c.name);
        const auto result = decode(c.stream, c.capacity);
        Bytes out(c.capacity);
        // Both entry points get the same stream and must agree: the same size on success, and 0
        // wherever the checked call reports an error.
        const size_t plain = Lzfse::decode(c.stream.data(), c.stream.size(), out.data(), out.size());
        if (!c.expected) {
            ASSERT_TRUE(result.has_value()) << result.error().text;
            EXPECT_EQ(plain, result->size());
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, *c.expected) << result.error().text;
        EXPECT_FALSE(result.error().text.empty());
        EXPECT_EQ(plain, 0u);
    }
}

// Without a checksum a changed literal still decodes, but the declared block sizes are checked,
// so a single flipped bit can never produce a stream of another length.
TEST(LzfseTest, FlippedBitsNeverChangeTheLength) {
    for (const char* name : {"lzvn_example", "json_lines_4096", "one_byte", "repeat_200k"}) {
        SCOPED_TRACE(name);
        const Bytes packed = fixture(std::string(name) + ".lzfse");
        const size_t rawSize = fixture(std::string(name) + ".raw").size();
        // These four streams have two blocks, one with data and the end block. Their two magics
        // make 8 bytes or 64 bits, and no single flip turns one known magic into another, which
        // gives the lower bound checked after the loop.
        size_t refused = 0;
        for (size_t bit = 0; bit < packed.size() * 8; ++bit) {
            Bytes damaged = packed;
            damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            // The 64 extra bytes let a slightly longer result decode, so that the length check
            // catches it instead of a refusal for lack of room hiding it.
            const auto result = decode(damaged, rawSize + 64);
            if (result) ASSERT_EQ(result->size(), rawSize) << "bit " << bit;
            else ++refused;
        }
        // Every magic bit at least, and in practice far more.
        EXPECT_GE(refused, 8 * 8u);
    }
}

}  // namespace

}  // namespace lzfse_test
