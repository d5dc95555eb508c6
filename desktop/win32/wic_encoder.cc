// PNG and JPEG through the Windows Imaging Component: the system's own
// encoders, written into a stream in memory. Pixels go in as WIC's native
// blue-green-red orders, which every version of its encoders takes.
#include <objidl.h>
#include <wincodec.h>

#include <cstring>

#include "../encoding/image_encoder.h"
#include "win32_handles.h"

namespace ombrix {
namespace {

using win32::ComApartment;
using win32::ComPtr;

bool failed(HRESULT hr, const char* step, std::string* error) {
  if (SUCCEEDED(hr)) return false;
  char code[16];
  wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
  *error = std::string("WIC: ") + step + " failed (" + code + ")";
  return true;
}

// The image's rows in WIC's order: blue, green, red, alpha (with alpha) or
// blue, green, red (without), `stride` bytes a row.
std::vector<uint8_t> toBgr(const RgbaView& image, bool alpha, UINT* stride) {
  const size_t channels = alpha ? 4 : 3;
  // WIC wants rows padded to 4 bytes for 24-bit pixels.
  *stride = static_cast<UINT>((channels * image.width + 3) & ~size_t{3});
  std::vector<uint8_t> out(size_t{*stride} * image.height);
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* in = image.pixels + static_cast<size_t>(y) * image.stride;
    uint8_t* row = out.data() + static_cast<size_t>(y) * *stride;
    for (int32_t x = 0; x < image.width; ++x, in += 4, row += channels) {
      row[0] = in[2];
      row[1] = in[1];
      row[2] = in[0];
      if (alpha) row[3] = in[3];
    }
  }
  return out;
}

// Writes one frame of `format` pixels with the encoder `container`; the
// frame's options set by `configure` before it is initialised.
template <typename Configure>
bool encodeWith(const GUID& container, const WICPixelFormatGUID& format,
                const RgbaView& image, bool alpha, Configure&& configure,
                std::vector<uint8_t>* out, std::string* error) {
  ComApartment apartment;
  if (!apartment.usable()) {
    *error = "WIC: COM could not be initialised on this thread";
    return false;
  }
  ComPtr<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr,
                                CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.put()));
  if (failed(hr, "the imaging factory", error)) return false;
  ComPtr<IStream> stream;
  hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  if (failed(hr, "the memory stream", error)) return false;
  ComPtr<IWICBitmapEncoder> encoder;
  hr = factory->CreateEncoder(container, nullptr, encoder.put());
  if (failed(hr, "CreateEncoder", error)) return false;
  hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
  if (failed(hr, "the encoder's Initialize", error)) return false;
  ComPtr<IWICBitmapFrameEncode> frame;
  ComPtr<IPropertyBag2> options;
  hr = encoder->CreateNewFrame(frame.put(), options.put());
  if (failed(hr, "CreateNewFrame", error)) return false;
  if (options.get() != nullptr) configure(options.get());
  hr = frame->Initialize(options.get());
  if (failed(hr, "the frame's Initialize", error)) return false;
  hr = frame->SetSize(static_cast<UINT>(image.width),
                      static_cast<UINT>(image.height));
  if (failed(hr, "SetSize", error)) return false;
  WICPixelFormatGUID taken = format;
  hr = frame->SetPixelFormat(&taken);
  if (failed(hr, "SetPixelFormat", error)) return false;
  if (!IsEqualGUID(taken, format)) {
    *error = "WIC: the encoder does not take the image's pixel format";
    return false;
  }
  UINT stride = 0;
  std::vector<uint8_t> rows = toBgr(image, alpha, &stride);
  hr = frame->WritePixels(static_cast<UINT>(image.height), stride,
                          static_cast<UINT>(rows.size()), rows.data());
  if (failed(hr, "WritePixels", error)) return false;
  hr = frame->Commit();
  if (failed(hr, "the frame's Commit", error)) return false;
  hr = encoder->Commit();
  if (failed(hr, "the encoder's Commit", error)) return false;

  // What was written: the stream's position; its memory may be larger.
  ULARGE_INTEGER end{};
  LARGE_INTEGER zero{};
  hr = stream->Seek(zero, STREAM_SEEK_CUR, &end);
  if (failed(hr, "the stream's Seek", error)) return false;
  HGLOBAL memory = nullptr;
  hr = GetHGlobalFromStream(stream.get(), &memory);
  if (failed(hr, "GetHGlobalFromStream", error)) return false;
  const void* bytes = GlobalLock(memory);
  if (bytes == nullptr) {
    *error = "WIC: the encoded bytes could not be read";
    return false;
  }
  const auto* first = static_cast<const uint8_t*>(bytes);
  out->assign(first, first + end.QuadPart);
  GlobalUnlock(memory);
  return true;
}

// Sets one option of the frame; an option the system's encoder does not
// know is left at its default.
void setOption(IPropertyBag2* options, const wchar_t* name, VARIANT value) {
  PROPBAG2 option{};
  option.pstrName = const_cast<LPOLESTR>(name);
  options->Write(1, &option, &value);
}

}  // namespace

bool encodePng(const RgbaView& image, int compression,
               std::vector<uint8_t>* out, std::string* error) {
  // WIC's PNG encoder has no zlib level: level 0 asks for no row filters,
  // the fastest it writes; any other level leaves its own adaptive choice.
  return encodeWith(
      GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA, image, true,
      [&](IPropertyBag2* options) {
        if (compression != 0) return;
        VARIANT filter;
        VariantInit(&filter);
        filter.vt = VT_UI1;
        filter.bVal = WICPngFilterNone;
        setOption(options, L"FilterOption", filter);
      },
      out, error);
}

bool encodeJpeg(const RgbaView& image, int quality, std::vector<uint8_t>* out,
                std::string* error) {
  return encodeWith(
      GUID_ContainerFormatJpeg, GUID_WICPixelFormat24bppBGR, image, false,
      [&](IPropertyBag2* options) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_R4;
        value.fltVal = static_cast<float>(quality) / 100.0f;
        setOption(options, L"ImageQuality", value);
        VariantInit(&value);
        value.vt = VT_UI1;
        value.bVal = WICJpegYCrCbSubsampling420;
        setOption(options, L"JpegYCrCbSubsampling", value);
      },
      out, error);
}

}  // namespace ombrix
