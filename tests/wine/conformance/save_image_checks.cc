// saveImageToFile over kernel32's global memory, ole32's stream and GDI+'s
// codecs, with GDI+ reading back what was written.
#include <windows.h>

#include <gdiplus.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "check.h"
#include "import_table.h"
#include "save_image.h"
#include "suites.h"

namespace {

namespace gp = Gdiplus::DllExports;
using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, which the caller tests for. Binary mode
// keeps line-end bytes as they are.
Bytes readFile(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Widens unit by unit without decoding, so only ASCII text keeps its meaning.
std::wstring wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

// The global blocks the routine allocates, through this program's import
// of GlobalAlloc (import_table.h).
HGLOBAL(WINAPI* realGlobalAlloc)(UINT, SIZE_T) = nullptr;
// Handles stay listed after their blocks are freed, so that save() can ask about each one.
std::vector<HGLOBAL> allocated;

HGLOBAL WINAPI recordedGlobalAlloc(UINT flags, SIZE_T bytes) {
  HGLOBAL block = realGlobalAlloc(flags, bytes);
  if (block) allocated.push_back(block);
  return block;
}

// Saves, then checks that the one movable block the save took is gone
// (freed by the stream's final release, or by the routine itself).
bool save(const std::wstring& path, const Bytes& bytes) {
  // Drops what was recorded between saves, so the count below is this save's alone.
  allocated.clear();
  const bool saved =
      saveImageToFile(path, bytes.data(), static_cast<uint32_t>(bytes.size()));
  const std::string label(path.begin(), path.end());
  // Expected of failing saves too, the empty input among them, since the failure cases also come
  // through here.
  CHECK_EQ(allocated.size(), size_t{1}, "one global block for " + label);
  for (HGLOBAL block : allocated) {
    // GlobalFlags answers GMEM_INVALID_HANDLE for a handle whose block has been freed.
    CHECK_EQ(GlobalFlags(block), UINT{GMEM_INVALID_HANDLE},
             "the global block is freed for " + label);
  }
  return saved;
}

// What GDI+ reads from a file: its format, size and one pixel's colour.
struct Decoded {
  // Set last by decode(); the format and size mean something only when it is true.
  bool ok = false;
  GUID format{};
  UINT width = 0, height = 0;
  // The colour is 0xAARRGGBB, so red is at bit 16 and green at bit 8.
  Gdiplus::ARGB pixel(int x, int y) const {
    Gdiplus::ARGB argb = 0;
    gp::GdipBitmapGetPixel(bitmap, x, y, &argb);
    return argb;
  }
  // Owned, and disposed of by the destructor; a copy of the struct would dispose of it twice. GDI+
  // keeps the file locked while the bitmap lives, so a Decoded must go out of scope before its
  // file is saved over.
  Gdiplus::GpBitmap* bitmap = nullptr;
  ~Decoded() {
    if (bitmap) gp::GdipDisposeImage(bitmap);
  }
};

void decode(const std::wstring& path, Decoded* d) {
  if (gp::GdipCreateBitmapFromFile(path.c_str(), &d->bitmap) != Gdiplus::Ok) {
    d->bitmap = nullptr;
    return;
  }
  gp::GdipGetImageRawFormat(d->bitmap, &d->format);
  gp::GdipGetImageWidth(d->bitmap, &d->width);
  gp::GdipGetImageHeight(d->bitmap, &d->height);
  d->ok = true;
}

// A 24-bit BMP, 16 × 8, red on the left half and green on the right.
Bytes twoColourBmp() {
  // A BMP row is a multiple of four bytes long; 16 * 3 = 48 already is, so no padding is needed.
  // The file is 54 + 48 * 8 = 438 bytes.
  const int w = 16, h = 8, stride = w * 3;
  Bytes b(54 + stride * h);
  // Little-endian, as BMP fields are: 438 (0x1B6) is stored as B6 01 00 00. The shift is by 8 * i,
  // since * binds tighter than >>.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> 8 * i);
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  // Planes and bits per pixel are 16-bit fields; their high bytes, like the header fields not set
  // here, stay zero from the vector.
  b[26] = 1;
  b[28] = 24;
  // A positive height stores the rows bottom-up, which makes no difference here because all rows
  // are alike.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &b[54 + y * stride + x * 3];
      const bool left = x < w / 2;
      p[0] = 30;               // blue
      p[1] = left ? 20 : 210;  // green
      p[2] = left ? 230 : 20;  // red
    }
  }
  return b;
}

}  // namespace

void checkSaveImage(const Options& options) {
  check::section("saveImageToFile");
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  if (!CHECK(Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok)) {
    return;
  }
  // Static, so the import is routed once however often this function runs; the recorder then stays
  // in place.
  static const bool routed =
      routeImport("kernel32.dll", "GlobalAlloc",
                  reinterpret_cast<void*>(recordedGlobalAlloc),
                  reinterpret_cast<void**>(&realGlobalAlloc));
  if (!CHECK(routed, "GlobalAlloc routed through the recorder")) return;
  const std::wstring corpus = wide(options.corpus) + L"\\";
  const std::wstring work = wide(options.work) + L"\\";

  for (const char* name :
       {"rgb.png", "interlaced.png", "palette.png", "grey-alpha16.png",
        "colour.jpg", "grey.jpg", "rgb24.bmp", "indexed8.bmp", "alpha32.bmp",
        "two-frames.gif", "two-pages.tif"}) {
    const std::wstring source = corpus + wide(name);
    // The first of these, rgb.png.out, is used again below as the existing file to replace.
    const std::wstring target = work + wide(name) + L".out";
    const Bytes bytes = readFile(source);
    if (!CHECK(!bytes.empty(), name)) continue;
    CHECK(save(target, bytes), name);
    // Local to each turn of the loop, so both files are unlocked before the next save.
    Decoded in, out;
    decode(source, &in);
    decode(target, &out);
    if (!CHECK(in.ok && out.ok, name)) continue;
    CHECK(IsEqualGUID(out.format, Gdiplus::ImageFormatJPEG), name);
    CHECK_EQ(out.width, in.width, name);
    CHECK_EQ(out.height, in.height, name);
  }

  // JPEG whatever the extension, and the picture's colours in it.
  const Bytes bmp = twoColourBmp();
  // The last name is outside ASCII, and its final character before the extension takes a surrogate
  // pair in UTF-16.
  for (const wchar_t* name : {L"out.png", L"no-extension", L"out.bmp",
                              L"\u56FE\u7247-\U0001F4F7.jpg"}) {
    const std::wstring target = work + name;
    const std::string label(target.begin(), target.end());
    if (!CHECK(save(target, bmp), label)) continue;
    const Bytes written = readFile(target);
    // A JPEG opens with the marker FF D8, and the next marker begins with FF. The size is tested
    // first to keep the indexing in range.
    CHECK(written.size() > 3 && written[0] == 0xFF && written[1] == 0xD8 &&
              written[2] == 0xFF,
          label);
    Decoded out;
    decode(target, &out);
    if (!CHECK(out.ok, label)) continue;
    CHECK_EQ(out.width, UINT{16}, label);
    CHECK_EQ(out.height, UINT{8}, label);
    // Columns 2 and 13 lie well away from the colour edge between columns 7 and 8, where JPEG
    // blurs most. The tolerance of 12 allows for lossy coding.
    const Gdiplus::ARGB left = out.pixel(2, 4), right = out.pixel(13, 4);
    CHECK_NEAR((left >> 16) & 0xff, 230, 12, label);
    CHECK_NEAR((left >> 8) & 0xff, 20, 12, label);
    CHECK_NEAR((right >> 16) & 0xff, 20, 12, label);
    CHECK_NEAR((right >> 8) & 0xff, 210, 12, label);
  }

  // An existing file is replaced (through its final name, the target's
  // security and ReplaceFileW), and nothing is left beside it.
  {
    const std::wstring target = work + L"rgb.png.out";
    if (CHECK(save(target, bmp), "replacing a file")) {
      Decoded out;
      decode(target, &out);
      CHECK(out.ok && out.width == 16 && out.height == 8, "the new picture");
    }
    WIN32_FIND_DATAW found;
    // Searches the whole work directory, so a leftover from an earlier save in this function would
    // be found as well.
    const HANDLE left = FindFirstFileW((work + L".~*").c_str(), &found);
    CHECK(left == INVALID_HANDLE_VALUE, "no new file left beside the target");
    if (left != INVALID_HANDLE_VALUE) FindClose(left);
  }

  // The final name as the save reads it: a buffer too short gives the units
  // needed, terminator included; then the name, without it.
  {
    const std::wstring target = work + L"rgb.png.out";
    // No access rights are requested, as asking for the name needs none.
    const HANDLE file =
        CreateFileW(target.c_str(), 0,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (CHECK(file != INVALID_HANDLE_VALUE, "a query handle")) {
      // The 'x' is a sentinel: still there after the call, it shows that the short buffer's first
      // unit was not written.
      WCHAR tiny[4] = {L'x'};
      const DWORD needed = GetFinalPathNameByHandleW(
          file, tiny, 4, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      CHECK(needed > 4 && tiny[0] == L'x', "a short buffer: units needed");
      std::wstring name(needed, L'\0');
      const DWORD length = GetFinalPathNameByHandleW(
          file, &name[0], needed, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      CHECK_EQ(length + 1, needed, "the name's length");
      name.resize(length);
      const std::wstring leaf = L"\\rgb.png.out";
      CHECK(name.size() > leaf.size() &&
                name.compare(name.size() - leaf.size(), leaf.size(), leaf) == 0,
            "the final name ends in the file's name");
      CloseHandle(file);
    }
  }

  const Bytes png = readFile(corpus + L"rgb.png");
  const Bytes jpeg = readFile(corpus + L"colour.jpg");
  Bytes garbage(4096);
  for (size_t i = 0; i < garbage.size(); ++i) {
    // A fixed formula rather than random data, so each run feeds the decoder the same bytes.
    garbage[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  }
  // Each case has a target no earlier save has written, so a file found there afterwards comes
  // from the failed save. The missing directory case has a good picture, which leaves the target
  // as the only reason to fail.
  const struct {
    const char* name;
    Bytes bytes;
    std::wstring target;
  } failures[] = {
      {"empty", {}, work + L"empty.jpg"},
      {"garbage", garbage, work + L"garbage.jpg"},
      {"raw pixels", Bytes(64 * 48 * 4, 0xFF), work + L"raw.jpg"},
      {"truncated png", Bytes(png.begin(), png.begin() + png.size() / 2),
       work + L"png.jpg"},
      {"truncated jpeg", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2),
       work + L"jpeg.jpg"},
      {"missing directory", bmp, work + L"missing\\out.jpg"},
  };
  for (const auto& c : failures) {
    CHECK(!save(c.target, c.bytes), c.name);
    CHECK(!exists(c.target), c.name);
  }
  // The Decoded objects were all in inner scopes, so their bitmaps are disposed of before GDI+
  // shuts down.
  Gdiplus::GdiplusShutdown(token);
}
