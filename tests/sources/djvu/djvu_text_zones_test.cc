// Our own decoding of DjVu hidden text: the corpus' text layers word for
// word and box for box as DjVuLibre's ddjvuapi gives them, and hostile text
// chunks written here byte by byte, each of which must give what is sound.
#include "sources/djvu/djvu_text_zones.h"

#include <gtest/gtest.h>
#include <libdjvu/ddjvuapi.h>
#include <libdjvu/miniexp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sources/djvu/djvu_chunks.h"
#include "sources/djvu/djvu_components.h"
#include "sources/djvu/djvu_reader.h"
#include "sources/djvu/djvu_text.h"
#include "tests/sources/djvu/djvu_test_support.h"
#include "tests/sources/source_test_util.h"
#include "tests/support/process_temp_dir.h"

namespace zendry {
namespace {

namespace fs = std::filesystem;
using test::Quote;
using test::RunShell;
using test::ToUtf8;

const fs::path kCorpus = ZENDRY_CORPUS_DIR;

// ---- text chunks written field by field

std::string Be(uint32_t v, int bytes) {
  // Writes the low `bytes` bytes of v, most significant first, and drops higher bits: Be(5, 3)
  // gives 00 00 05. This is the byte order of the integers in both the text chunks and the IFF
  // headers built below.
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// One zone record with its fields as stored (relative, before the 0x8000
// offset is added).
std::string Zone(int kind, int x, int y, int w, int h, int start, uint32_t length,
                 uint32_t children) {
  // A record takes 17 bytes: 1 for the kind, five 2-byte fields and two 3-byte ones. Adding 0x8000
  // lets signed values from -32768 to 32767 fit an unsigned field, so -9000 is stored as 23768.
  // Nothing is checked, so the tests can write any record they like.
  return Be(kind, 1) + Be(x + 0x8000, 2) + Be(y + 0x8000, 2) + Be(w + 0x8000, 2) +
         Be(h + 0x8000, 2) + Be(start + 0x8000, 2) + Be(length, 3) + Be(children, 3);
}

// Layout: a 3-byte text length, the text, a version byte, then the zone records. With no zones and
// version 1 the version byte is left out too, so the chunk ends right after its text.
std::string Chunk(const std::string& text, const std::string& zones, int version = 1) {
  return Be(static_cast<uint32_t>(text.size()), 3) + text +
         (zones.empty() && version == 1 ? "" : Be(version, 1)) + zones;
}

TextLayer Decode(const std::string& chunk) {
  return DecodeTextLayer(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
}

// Gives the form used in the `words` column of the cases below, where an empty string means that
// no line came out.
std::string Words(const PageText& text) {
  std::string out;
  for (const PageTextLine& line : text.lines) {
    for (size_t i = 0; i < line.words.size(); ++i) {
      out += (i ? " " : "") + ToUtf8(line.words[i].text);
    }
    out += "\n";
  }
  return out;
}

// "ab cd" on a 600×400 page: one line of two words, (10,300)-(110,350)
// and (120,300)-(220,350) from the bottom-left corner.
const std::string kText = "ab cd";
// These constants are initialised in the order they are written, so kSound must stay below the
// parts it is joined from. The last argument of each Zone is its number of children, and records
// follow depth first: page, line, then the line's two words.
const std::string kPage = Zone(1, 0, 0, 600, 400, 0, 5, 1);
// A first child is placed from its parent's top-left corner with y going down: the top is 400 - 50
// = 350 and the bottom 350 - 50 = 300, which gives (10,300)-(220,350).
const std::string kLine = Zone(5, 10, 50, 210, 50, 0, 5, 2);
// Its length of 3 covers "ab" and the space after it, since a zone's text includes the separator
// that ends it.
const std::string kWord1 = Zone(6, 0, 0, 100, 50, 0, 3, 0);
// A later word is placed from its previous sibling, not from the line. The x offset of 10 counts
// from the right edge at 110 and gives 120. The text start of 0 counts from where the sibling's
// text ended, at 3, so the range is 3 to 5, "cd".
const std::string kWord2 = Zone(6, 10, 0, 100, 50, 0, 2, 0);
const std::string kSound = Chunk(kText, kPage + kLine + kWord1 + kWord2);

TEST(DjvuTextZones, RelativeZonesDecodeToPageRectangles) {
  const TextLayer layer = Decode(kSound);
  EXPECT_EQ(layer.fault, "");
  ASSERT_EQ(layer.zones.size(), 4u);
  const TextZone& second = layer.zones[3];
  EXPECT_EQ(second.x0, 120);
  EXPECT_EQ(second.y0, 300);
  EXPECT_EQ(second.x1, 220);
  EXPECT_EQ(second.y1, 350);
  EXPECT_EQ(layer.text.substr(second.text_begin, second.text_end - second.text_begin), "cd");
  EXPECT_EQ(second.parent, 1u);
  EXPECT_EQ(second.depth, 3u);
  const PageText text = TextFromZones(layer, {600, 400, 0});
  EXPECT_EQ(Words(text), "ab cd\n");
  // Zones keep the bottom-left origin of the format; only TextFromZones flips them, turning the
  // top edge at 350 into 50 from the top.
  EXPECT_EQ(text.lines[0].words[1].box.y0, 400 - 350);
}

TEST(DjvuTextZones, HostileChunksGiveWhatIsSound) {
  // The page has two children: a word for "shallow " and the first of 100,000 regions, each the
  // only child of the one before, with the word "deep" at the bottom. A decoder that recursed once
  // per level could run out of stack here.
  std::string deep = Zone(1, 0, 0, 600, 400, 0, 12, 2) + Zone(6, 0, 0, 10, 10, 0, 8, 0);
  for (int i = 0; i < 100000; ++i) deep += Zone(3, 0, 0, 10, 10, 0, 4, 1);
  deep += Zone(6, 0, 0, 10, 10, 0, 4, 0);
  // "text range before the start" shows how offsets chain. The first word covers -30000 to -29997
  // and is cut to nothing, but the second still counts from the raw end: -29997 + 30000 = 3, so
  // "cd" survives. "text cut short" keeps 5 bytes of an 8-byte chunk, so the length says 5 while
  // only 2 bytes of text follow.
  const struct {
    const char* name;
    std::string chunk;
    std::string words;  // as Words() gives them
    // A fault is expected where the structure breaks: data that ends early, an unknown kind or
    // version, or children that never come. Ranges and rectangles out of bounds are brought within
    // limits without one, and so is extreme nesting, which decodes in full and is only left out
    // when words are collected.
    bool fault;
  } cases[] = {
      {"empty chunk", "", "", false},
      {"text without zones", Chunk(kText, ""), "", false},
      {"text cut short", Chunk(kText, "").substr(0, 5), "", true},
      {"zones of another version", Chunk(kText, kPage + kLine + kWord1 + kWord2, 2), "", true},
      {"second word cut short", kSound.substr(0, kSound.size() - 3), "ab\n", true},
      {"unknown kind", Chunk(kText, kPage + kLine + kWord1 + Zone(9, 10, 0, 100, 50, 0, 2, 0)),
       "ab\n", true},
      {"children claimed but absent",
       Chunk(kText, Zone(1, 0, 0, 600, 400, 0, 5, 0xFFFFFF) + kLine + kWord1 + kWord2), "ab cd\n",
       true},
      {"text range past the end",
       Chunk(kText, kPage + kLine + kWord1 + Zone(6, 10, 0, 100, 50, 0, 0xFFFFFF, 0)), "ab cd\n",
       false},
      {"text range before the start",
       Chunk(kText, kPage + kLine + Zone(6, 0, 0, 100, 50, -30000, 3, 0) +
                        Zone(6, 10, 0, 100, 50, 30000, 2, 0)),
       "cd\n", false},
      {"negative sizes and zones off the page",
       Chunk(kText, kPage + Zone(5, -9000, -9000, -210, -50, 0, 5, 2) + kWord1 + kWord2), "ab cd\n",
       false},
      {"nesting 100 000 deep", Chunk("shallow deep", deep), "shallow\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TextLayer layer = Decode(c.chunk);
    // Only the presence of a fault is compared, not its wording, which is printed when the two
    // disagree.
    EXPECT_EQ(!layer.fault.empty(), c.fault) << layer.fault;
    // Holds for faulty layers too: code that takes a zone's substring relies on begin <= end <=
    // text size without checking again.
    for (const TextZone& zone : layer.zones) {
      ASSERT_LE(zone.text_begin, zone.text_end);
      ASSERT_LE(zone.text_end, layer.text.size());
    }
    // Rotation 1 sends the odd rectangles through the turn as well. It must not alter which words
    // are found or their order.
    const PageText text = TextFromZones(layer, {600, 400, 1});
    EXPECT_EQ(Words(text), c.words);
    for (const PageTextLine& line : text.lines) {
      for (const PageTextWord& word : line.words) {
        // Turned a quarter: the page as shown is 400×600.
        EXPECT_TRUE(word.box.x0 >= 0 && word.box.x1 <= 400 && word.box.x0 < word.box.x1);
        EXPECT_TRUE(word.box.y0 >= 0 && word.box.y1 <= 600 && word.box.y0 < word.box.y1);
      }
    }
  }
}

// Every prefix of a chunk decodes to a prefix of its zones: nothing read
// before a fault changes, and nothing is read past the data.
TEST(DjvuTextZones, EveryTruncationKeepsTheZonesBeforeIt) {
  std::string reproducer;
  {
    // The corpus file is optional. When it is absent the string stays empty, and the loop below
    // then tries just the empty chunk for it.
    const fs::path path = kCorpus / "djvu-broken/djvu-rs/txta_oob_coords.djvu";
    DjvuTextChunk chunk;
    std::string why;
    if (fs::exists(path) && FindTextChunk({path.string(), 0}, nullptr, &chunk, &why)) {
      reproducer.assign(chunk.data.begin(), chunk.data.end());
    }
  }
  for (const std::string& whole : {kSound, reproducer}) {
    const TextLayer full = Decode(whole);
    // The upper bound is inclusive, so the whole chunk is decoded as well. kSound has 3 + 5 + 1 +
    // 4 * 17 = 77 bytes, hence 78 prefixes.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
      // A copy of exactly `cut` bytes, so that a read past it is caught.
      const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + cut);
      const TextLayer part = DecodeTextLayer(bytes.data(), bytes.size());
      // Must be an ASSERT: the loop below indexes full.zones by positions in part.zones.
      ASSERT_LE(part.zones.size(), full.zones.size());
      for (size_t i = 0; i < part.zones.size(); ++i) {
        EXPECT_EQ(part.zones[i].x0, full.zones[i].x0) << cut;
        EXPECT_EQ(part.zones[i].text_end, full.zones[i].text_end) << cut;
      }
      // The result is dropped on purpose; the call is there to run the word collection over each
      // partial layer.
      TextFromZones(part, {64, 64, 0});
    }
  }
  if (!reproducer.empty()) EXPECT_NE(Decode(reproducer).fault, "");
}

TEST(DjvuTextZones, CompressedChunksAndTheirDamage) {
  if (RunShell("command -v bzz >/dev/null 2>&1") != 0) GTEST_SKIP() << "bzz is missing";
  const fs::path dir = fs::path(test::ProcessTempDir()) / "text_zones_bzz";
  fs::create_directories(dir);
  std::ofstream(dir / "plain", std::ios::binary) << kSound;
  // The tool compresses the very chunk the plain tests use, so the expected words are known and
  // our decompressor is checked against DjVuLibre's own encoder.
  ASSERT_EQ(RunShell("bzz -e " + Quote((dir / "plain").string()) + " " +
                     Quote((dir / "packed").string())),
            0);
  std::ifstream in(dir / "packed", std::ios::binary);
  const std::string packed((std::istreambuf_iterator<char>(in)), {});
  // Copies into a vector of exactly the given size, so that a read past the end has no spare
  // string bytes to land in.
  const auto decode = [](const std::string& bytes) {
    const std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    return DecodeCompressedTextLayer(copy.data(), copy.size());
  };
  const TextLayer layer = decode(packed);
  EXPECT_EQ(layer.fault, "");
  EXPECT_EQ(Words(TextFromZones(layer, {600, 400, 0})), "ab cd\n");
  // For a cut stream only the number of zones is bounded. Neither a fault nor particular words are
  // demanded, as how much can be recovered depends on where the cut falls in the compressed data.
  for (size_t cut = 0; cut < packed.size(); ++cut) {
    const TextLayer part = decode(packed.substr(0, cut));
    EXPECT_LE(part.zones.size(), layer.zones.size());
  }
}

// ---- chunks found in files

void WriteFile(const fs::path& path, const std::string& bytes) {
  // Replaces a file that already exists, which the test below uses to swap the contents of "c"
  // between two searches.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The size field counts the body alone, without the 8-byte header or the padding. A zero byte is
// added to reach an even length: a body of "a" makes 9 bytes and is padded to 10, while "a\n"
// makes 10 and stays.
std::string Iff(const std::string& id, const std::string& body) {
  std::string chunk = id + Be(static_cast<uint32_t>(body.size()), 4) + body;
  if (chunk.size() & 1) chunk += '\0';
  return chunk;
}

// The "AT&T" marker stands before the outer FORM and is not counted in its size. The inner chunks
// start at byte 16: marker, "FORM", size and type take 4 bytes each.
std::string Form(const std::string& type, const std::string& chunks) {
  return "AT&T" + Iff("FORM", type + chunks);
}

TEST(DjvuChunks, TextFoundThroughIncludesWithoutLooping) {
  const fs::path dir = fs::path(test::ProcessTempDir()) / "djvu_chunks";
  fs::create_directories(dir);
  const std::string info = Iff("INFO", std::string(10, '\0'));
  // page → a (includes itself and b) → b (includes a) → c (the text).
  WriteFile(dir / "page", Form("DJVU", info + Iff("INCL", "a\n") + Iff("Sjbz", "odd")));
  // Names itself before "b", so a search that did not remember the places it had visited would
  // never get past the first include.
  WriteFile(dir / "a", Form("DJVI", Iff("INCL", "a") + Iff("INCL", "b")));
  WriteFile(dir / "b", Form("DJVI", Iff("INCL", "a") + Iff("INCL", "c")));
  WriteFile(dir / "c", Form("DJVI", Iff("TXTa", kSound)));
  // Resolves an include id to the file of that name in the same folder and reports whether it
  // exists. The page's id is stored as "a\n", so the newline must be stripped before this is
  // asked, or "a" would not be found.
  const auto beside = [&](const std::string& id, DjvuPlace* place) {
    *place = {(dir / id).string(), 0};
    return fs::exists(dir / id);
  };
  DjvuTextChunk chunk;
  std::string why;
  ASSERT_TRUE(FindTextChunk({(dir / "page").string(), 0}, beside, &chunk, &why)) << why;
  EXPECT_FALSE(chunk.compressed);
  // kSound has an odd length of 77, so a padding byte follows it in the file. Equality shows that
  // the byte is not handed out as data.
  EXPECT_EQ(std::string(chunk.data.begin(), chunk.data.end()), kSound);

  // A cycle without text ends; a text chunk cut by the file's end gives
  // what is there; a file that is no DjVu says so.
  WriteFile(dir / "c", Form("DJVI", Iff("INCL", "page")));
  // Now the path leads from "c" back to the page. False with an empty reason means that there is
  // simply no text, while a non-empty reason means that something could not be read.
  EXPECT_FALSE(FindTextChunk({(dir / "page").string(), 0}, beside, &chunk, &why));
  EXPECT_EQ(why, "");
  WriteFile(dir / "cut", Form("DJVU", info + Iff("TXTz", "0123456789")).substr(0, 46));
  ASSERT_TRUE(FindTextChunk({(dir / "cut").string(), 0}, beside, &chunk, &why)) << why;
  EXPECT_TRUE(chunk.compressed);
  // Before the data come the marker (4), the FORM header with its type (12), the INFO chunk (8 +
  // 10 = 18) and the TXTz header (8), 42 bytes in all. The cut at 46 leaves 4 of the 10 bytes
  // announced.
  EXPECT_EQ(chunk.data.size(), 46u - 4 - 12 - 18 - 8);
  // The marker is right, but the file ends before the size and type of the FORM, so a reason is
  // required.
  WriteFile(dir / "junk", "AT&TFORM");
  EXPECT_FALSE(FindTextChunk({(dir / "junk").string(), 0}, beside, &chunk, &why));
  EXPECT_NE(why, "");
}

// ---- the corpus against DjVuLibre

struct Leaf {
  // The common form in which both decoders are compared: the zone's kind by name, its rectangle
  // from the bottom-left corner, and its text as raw bytes.
  std::string kind;
  int64_t x0, y0, x1, y1;
  std::string text;
  bool operator==(const Leaf&) const = default;
};

// Lets gtest print a differing zone readably instead of as raw memory. It has to stay in the same
// namespace as Leaf to be found.
std::ostream& operator<<(std::ostream& os, const Leaf& l) {
  return os << l.kind << " " << l.x0 << "," << l.y0 << "," << l.x1 << "," << l.y1 << " \"" << l.text
            << "\"";
}

// Zones that hold a string, as ddjvu_document_get_pagetext gives them.
void LibraryLeaves(miniexp_t zone, std::vector<Leaf>* out) {
  // Each zone is a list of a kind symbol, four numbers, and then either one string or child zones.
  // Anything else, such as the empty list of a page without text, adds nothing.
  if (!miniexp_consp(zone) || !miniexp_symbolp(miniexp_car(zone))) return;
  Leaf leaf;
  leaf.kind = miniexp_to_name(miniexp_car(zone));
  miniexp_t rest = miniexp_cdr(zone);
  int64_t* fields[] = {&leaf.x0, &leaf.y0, &leaf.x1, &leaf.y1};
  for (int64_t* f : fields) {
    *f = miniexp_to_int(miniexp_car(rest));
    rest = miniexp_cdr(rest);
  }
  if (miniexp_stringp(miniexp_car(rest))) {
    const char* s = nullptr;
    // Takes the length along with the pointer, so that text with a zero byte inside is not cut
    // there. The bytes are copied into the leaf because the expression is released later.
    const size_t n = miniexp_to_lstr(miniexp_car(rest), &s);
    leaf.text.assign(s, n);
    out->push_back(leaf);
    return;
  }
  for (; miniexp_consp(rest); rest = miniexp_cdr(rest)) LibraryLeaves(miniexp_car(rest), out);
}

// The same from our zones: a zone without children or with characters holds
// its text, less the separator that ends it.
std::vector<Leaf> OurLeaves(const TextLayer& layer) {
  static const char* const kNames[] = {"",     "page", "column", "region",
                                       "para", "line", "word",   "char"};
  // Indexed by zone kind, like kNames: column, region, paragraph, line and word each have a
  // character that ends them. Page and char have none.
  static const char kSeparators[] = {0, 0, '\v', '\035', '\037', '\n', ' ', 0};
  const size_t n = layer.zones.size();
  std::vector<uint8_t> below(n, 0), inside(n, 0);
  for (size_t i = 1; i < n; ++i) {
    // Marks the parent: bit 1 for having a child, bit 2 for having a character as a child. A value
    // of exactly 1 thus means children but no characters. The loop starts at 1 because zone 0 is
    // the root and has no parent to mark.
    below[layer.zones[i].parent] |= layer.zones[i].kind > kZoneWord ? 3 : 1;
  }
  std::vector<Leaf> leaves;
  for (size_t i = 0; i < n; ++i) {
    const TextZone& z = layer.zones[i];
    // Parents come before their children, so inside[] is already settled for the parent. It is set
    // only for zones that are descended into, and so everything below a zone that gave its text is
    // skipped, characters included.
    if (z.parent != kNoZone && !inside[z.parent]) continue;
    if (below[i] == 1) {
      inside[i] = 1;
      continue;
    }
    size_t end = z.text_end;
    // Drops one separator at most: "ab " covers 0 to 3 and ends in the word separator, leaving
    // "ab". A last word without one, such as "cd", is kept as it is.
    if (end > z.text_begin && layer.text[end - 1] == kSeparators[z.kind]) --end;
    leaves.push_back({kNames[z.kind], z.x0, z.y0, z.x1, z.y1,
                      layer.text.substr(z.text_begin, end - z.text_begin)});
  }
  return leaves;
}

struct Library {
  ddjvu_context_t* context = ddjvu_context_create("test");
  ddjvu_document_t* document = nullptr;
  // The document belongs to the context, so it is released first.
  ~Library() {
    if (document) ddjvu_document_release(document);
    ddjvu_context_release(context);
  }
  // ddjvu_message_wait returns at once while a message is queued, so the waiting loops would spin
  // on the same message if the queue were not emptied after each wait.
  void Drain() {
    while (ddjvu_message_peek(context)) ddjvu_message_pop(context);
  }
  bool Open(const std::string& path) {
    document = ddjvu_document_create_by_filename_utf8(context, path.c_str(), 0);
    if (!document) return false;
    while (!ddjvu_job_done(ddjvu_document_job(document))) {
      ddjvu_message_wait(context);
      Drain();
    }
    // A job also counts as done when it failed or was stopped, so the end of the loop alone does
    // not mean success.
    return !ddjvu_job_error(ddjvu_document_job(document));
  }
  std::vector<Leaf> Leaves(int page) {
    miniexp_t text;
    // miniexp_dummy means that the page data has not been decoded yet, so the call is repeated
    // after each message. The "word" detail stops the library's tree at words, which is why
    // OurLeaves() treats a zone made of characters as a leaf.
    while ((text = ddjvu_document_get_pagetext(document, page, "word")) == miniexp_dummy) {
      ddjvu_message_wait(context);
      Drain();
    }
    Drain();
    std::vector<Leaf> leaves;
    LibraryLeaves(text, &leaves);
    // Comes after the leaves are built, since from here on the library may reclaim the expression.
    ddjvu_miniexp_release(document, text);
    return leaves;
  }
};

TEST(DjvuTextZones, CorpusLayersAreDjvuLibresWordForWord) {
  if (!fs::is_directory(kCorpus / "djvu")) GTEST_SKIP() << "corpus folder is absent";
  int documents = 0, pages = 0;
  size_t leaves = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kCorpus / "djvu")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".djvu") continue;
    const std::string path = entry.path().string();
    Library library;
    ASSERT_TRUE(library.Open(path)) << path;
    DjvuComponents components;
    std::string why;
    // The component list is loaded from the document the library has already opened, whereas the
    // text chunks are then found and decoded by our own code.
    ASSERT_TRUE(components.Load(library.document, path, &why)) << path << ": " << why;
    const auto included = [&](const std::string& id, DjvuPlace* place) {
      return components.Included(id, place);
    };
    bool any = false;
    const int count = ddjvu_document_get_pagenum(library.document);
    for (int page = 0; page < count; ++page) {
      DjvuPlace place;
      DjvuTextChunk chunk;
      // Components an indirect document lacks have no text on either side.
      if (!components.Page(page, &place) || !fs::exists(place.path)) continue;
      const bool found = FindTextChunk(place, included, &chunk, &why);
      // Finding no chunk is fine only without a reason; a page that could not be read fails here
      // and is not taken for one without text.
      ASSERT_TRUE(found || why.empty()) << path << " page " << page + 1 << ": " << why;
      const std::vector<Leaf> want = library.Leaves(page);
      // A page without a chunk becomes an empty layer, so the library must report no words for it
      // either.
      const TextLayer layer = !found ? TextLayer{}
                              : chunk.compressed
                                  ? DecodeCompressedTextLayer(chunk.data.data(), chunk.data.size())
                                  : DecodeTextLayer(chunk.data.data(), chunk.data.size());
      // Stops at the first page that differs, as one mismatch prints the leaves of the whole page.
      ASSERT_EQ(OurLeaves(layer), want) << path << " page " << page + 1;
      leaves += want.size();
      pages += !want.empty();
      any = any || !want.empty();
    }
    documents += any;
  }
  std::cout << "compared " << leaves << " words on " << pages << " pages of " << documents
            << " documents with text\n";
  // Guards against a run that compares next to nothing: more than ten documents must have had
  // text.
  EXPECT_GT(documents, 10);
}

// The reader end to end: the corpus reproducer, and its text chunk on an
// otherwise sound page (which crashes DjVuLibre's own text decoder), give
// no text and a reason; the page itself still renders.
TEST(DjvuTextZones, ReproducerPagesKeepTheirImageAndLoseOnlyText) {
  const fs::path reproducer = kCorpus / "djvu-broken/djvu-rs/txta_oob_coords.djvu";
  if (!fs::exists(reproducer)) GTEST_SKIP() << "corpus reproducer is absent";
  const fs::path dir = fs::path(test::ProcessTempDir()) / "text_reproducer";
  fs::create_directories(dir);
  const std::string d = Quote(dir.string() + "/");
  // Takes the text chunk out of the reproducer and joins it to a freshly made 64×64 image. The
  // steps are chained with &&, so a missing tool makes `made` false and only the reproducer itself
  // is checked.
  const bool made =
      RunShell("cd " + d + " && djvuextract " + Quote(reproducer.string()) +
               " TXTa=t.txta >/dev/null 2>&1 && /usr/bin/convert -size 64x64 xc:white -fill "
               "black -draw 'rectangle 8,8 40,40' -monochrome p.pbm && cjb2 p.pbm p.djvu && "
               "djvuextract p.djvu Sjbz=p.sjbz >/dev/null 2>&1 && djvumake bad.djvu "
               "INFO=64,64,300 Sjbz=p.sjbz TXTa=t.txta >/dev/null 2>&1") == 0;
  std::vector<std::string> files{reproducer.string()};
  if (made) files.push_back((dir / "bad.djvu").string());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    auto reader = MakeRef<DjvuReader>();
    // Opening must succeed: bad text is reported only when the text is asked for.
    ASSERT_EQ(reader->Open(file), 0) << reader->LastError();
    PageText text;
    EXPECT_FALSE(reader->GetPageText(0, &text));
    EXPECT_NE(reader->LastError().find("hidden text"), std::string::npos) << reader->LastError();
  }
  if (made) {
    // Rendering is checked on the assembled file alone, because its image is known to be sound. A
    // new reader is used, so no earlier text request has touched it.
    auto reader = MakeRef<DjvuReader>();
    ASSERT_EQ(reader->Open(files.back()), 0);
    EXPECT_TRUE(reader->GetPage(0, 1.0));
  }
}

}  // namespace
}  // namespace zendry
