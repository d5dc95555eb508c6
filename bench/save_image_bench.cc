// saveImageToFile on a 1920 × 1080 photo-like picture given as PNG, JPEG
// and BMP, beside the bare libraries doing the same work (decode into an
// uninitialised picture, then TurboJPEG encode at quality 75, 4:2:0, then
// write the file), interleaved. Prints medians with their range and the
// ratio to the bare libraries, after checking that both write the same
// JPEG.
#include <png.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "save_image.h"
#include "timer.h"

using fixtures::Bytes;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kRounds = 15;
// Where the bare libraries write; the routine writes to kOurs.
std::string kOut, kOurs;

// A picture of `n` bytes, left uninitialised as a decoder's output buffer
// would be (a zero-filling vector would add a pass of its own).
std::unique_ptr<uint8_t[]> picture(size_t n) {
  return std::unique_ptr<uint8_t[]>(new uint8_t[n]);
}

bool encodeAndWrite(const uint8_t* pixels, int pitch, int format, int flags) {
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int status = tjCompress2(tj, pixels, kWidth, pitch, kHeight, format,
                                 &jpeg, &size, TJSAMP_420, 75, flags);
  tjDestroy(tj);
  bool ok = status == 0;
  if (ok) {
    std::FILE* f = std::fopen(kOut.c_str(), "wb");
    ok = f != nullptr && std::fwrite(jpeg, 1, size, f) == size;
    if (f != nullptr) ok = std::fclose(f) == 0 && ok;
  }
  tjFree(jpeg);
  return ok;
}

bool barePng(const Bytes& in) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, in.data(), in.size()))
    return false;
  image.format = PNG_FORMAT_BGR;
  auto pixels = picture(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr))
    return false;
  return encodeAndWrite(pixels.get(), 0, TJPF_BGR, 0);
}

bool bareJpeg(const Bytes& in) {
  tjhandle tj = tjInitDecompress();
  auto pixels = picture(size_t{3} * kWidth * kHeight);
  const int status = tjDecompress2(tj, in.data(), in.size(), pixels.get(),
                                   kWidth, 0, kHeight, TJPF_BGR, 0);
  tjDestroy(tj);
  return status == 0 && encodeAndWrite(pixels.get(), 0, TJPF_BGR, 0);
}

bool bareBmp(const Bytes& in) {
  // Decoding a 24-bit BMP is copying its B,G,R rows into a top-down
  // picture, as TurboJPEG's own BMP loader does.
  uint32_t offset;
  std::memcpy(&offset, in.data() + 10, 4);
  const size_t pitch = size_t{3} * kWidth;
  auto pixels = picture(pitch * kHeight);
  for (int y = 0; y < kHeight; ++y)
    std::memcpy(pixels.get() + pitch * y,
                in.data() + offset + pitch * (kHeight - 1 - y), pitch);
  return encodeAndWrite(pixels.get(), 0, TJPF_BGR, 0);
}

// A field of /proc/self/status ("VmRSS", "VmHWM") in MB.
double statusMb(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  double mb = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      mb = std::atof(line + n + 1) / 1024;
      break;
    }
  }
  std::fclose(f);
  return mb;
}

// One save in this fresh process (the bench re-runs itself with
// --one-save FILE): prints what it adds to the peak resident memory, after
// the input is read and the peak is reset to the current size.
int oneSave(const char* file) {
  const Bytes bytes = fixtures::readFile(file);
  std::FILE* reset = std::fopen("/proc/self/clear_refs", "w");
  if (reset != nullptr) {
    std::fputs("5", reset);
    std::fclose(reset);
  }
  const double before = statusMb("VmRSS");
  const bool saved = saveImageToFile(utf8ToWide(kOurs), bytes.data(),
                                     static_cast<uint32_t>(bytes.size()));
  std::printf("%.1f\n", statusMb("VmHWM") - before);
  return saved ? 0 : 1;
}

double savePeakMb(const char* self, const std::string& input,
                  const std::string& out, const Bytes& bytes) {
  std::FILE* f = std::fopen(input.c_str(), "wb");
  if (f == nullptr) return -1;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  const std::string command =
      std::string("'") + self + "' --one-save '" + input + "' '" + out + "'";
  std::FILE* child = popen(command.c_str(), "r");
  double added = -1;
  if (child != nullptr) {
    if (std::fscanf(child, "%lf", &added) != 1) added = -1;
    pclose(child);
  }
  std::remove(input.c_str());
  return added;
}

}  // namespace

// The bytes of a file; empty when it cannot be read.
Bytes fileBytes(const std::string& path) {
  Bytes out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    out.insert(out.end(), chunk, chunk + n);
  }
  std::fclose(f);
  return out;
}

int main(int argc, char** argv) {
  bench::fixMmapThreshold();
  if (argc == 4 && std::strcmp(argv[1], "--one-save") == 0) {
    kOurs = argv[3];
    return oneSave(argv[2]);
  }
  char dirTemplate[] = "/tmp/ombrix-bench-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) return 1;
  const std::string dir = dirTemplate;
  kOut = dir + "/bare.jpg";
  kOurs = dir + "/ours.jpg";
  const Bytes rgb = fixtures::photoLike(kWidth, kHeight);
  fixtures::PngSpec p;
  p.width = kWidth;
  p.height = kHeight;
  for (int y = 0; y < kHeight; ++y)
    p.rows.emplace_back(rgb.begin() + size_t{3} * kWidth * y,
                        rgb.begin() + size_t{3} * kWidth * (y + 1));
  fixtures::BmpSpec b;
  b.width = kWidth;
  b.height = kHeight;
  for (int y = 0; y < kHeight; ++y) {
    Bytes row(size_t{3} * kWidth);
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* s = &rgb[(size_t{kWidth} * y + x) * 3];
      row[3 * x] = s[2], row[3 * x + 1] = s[1], row[3 * x + 2] = s[0];
    }
    b.rows.push_back(row);
  }
  const struct {
    const char* name;
    Bytes bytes;
    bool (*bare)(const Bytes&);
  } inputs[] = {
      {"PNG", fixtures::png(p), barePng},
      {"JPEG", fixtures::jpeg(kWidth, kHeight, rgb, 90), bareJpeg},
      {"BMP", fixtures::bmp(b), bareBmp},
  };
  const std::wstring ours = utf8ToWide(kOurs);
  std::printf(
      "1920x1080 photo-like picture, %d rounds, median [min-max]; malloc "
      "mmap threshold fixed at %d bytes\n",
      kRounds, bench::kMmapThreshold);
  bool allSame = true;
  for (const auto& input : inputs) {
    bool ok = true;
    const std::vector<bench::Spread> t = bench::interleaved(
        kRounds, {[&] { ok = input.bare(input.bytes) && ok; },
                  [&] {
                    ok = saveImageToFile(
                             ours, input.bytes.data(),
                             static_cast<uint32_t>(input.bytes.size())) &&
                         ok;
                  }});
    // Both encode the same pixels with the same settings: the same file.
    const Bytes bareJpegFile = fileBytes(kOut), ourJpegFile = fileBytes(kOurs);
    const bool same =
        ok && !bareJpegFile.empty() && bareJpegFile == ourJpegFile;
    allSame = allSame && same;
    const double peak = savePeakMb(argv[0], dir + "/input", kOurs, input.bytes);
    std::printf("%-4s %8zu bytes in, %7zu out (%s)\n", input.name,
                input.bytes.size(), ourJpegFile.size(),
                same ? "the same JPEG as the bare libraries'"
                     : "NOT the bare libraries' JPEG");
    std::printf("  bare libraries %s\n", bench::format(t[0]).c_str());
    std::printf("  saveImageToFile %s  ratio %.2f  peak memory added %.1f MB\n",
                bench::format(t[1]).c_str(), t[1].median / t[0].median, peak);
  }
  std::printf(
      "(the floor of a save's peak is the input's copy plus the "
      "decoded picture: %.1f MB for 24-bit 1080p plus the input)\n",
      3.0 * kWidth * kHeight / 1048576);
  std::remove(kOut.c_str());
  std::remove(kOurs.c_str());
  rmdir(dir.c_str());
  return allSame ? 0 : 1;
}
