// The log escaping: the output is a valid JSON string body that decodes
// back to the input up to its first zero byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json_escape.h"

namespace {

bool collect(void* ctx, const char* d, size_t n) {
  static_cast<std::string*>(ctx)->append(d, n);
  return true;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes a JSON string body (without the quotes); aborts on anything a
// JSON parser would reject. Bytes of 0x80 and up are taken as they are.
std::string decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"') std::abort();
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (++i >= s.size()) std::abort();
    switch (s[i]) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'u': {
        if (i + 4 >= s.size()) std::abort();
        int v = 0;
        for (int k = 1; k <= 4; ++k) {
          int h = hexval(s[i + k]);
          if (h < 0) std::abort();
          v = v * 16 + h;
        }
        if (v >= 0x80) std::abort();  // only control bytes are written this way
        out.push_back(static_cast<char>(v));
        i += 4;
        break;
      }
      default:
        std::abort();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string got;
  pr::TextEnd end;
  {
    pr::Out out(pr::Sink{collect, &got});
    end = pr::write_json_text(out, reinterpret_cast<const char*>(data), size);
  }
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t zero = in.find('\0');
  if ((zero != std::string::npos) != (end == pr::TextEnd::kZeroByte)) std::abort();
  if (zero != std::string::npos) in.resize(zero);
  if (decode(got) != in) std::abort();
  return 0;
}
