#include <gtest/gtest.h>
#include <httplib.h>

namespace {

// The system's httplib is a compiled library built with TLS, zlib and brotli; its header sizes
// the client and server classes by those definitions. A program that includes the header
// without them gets smaller objects than the library writes into (a client on the stack then
// corrupts its neighbours).
TEST(HttplibBuild, ProgramsIncludeTheHeaderAsTheLibraryWasBuilt) {
  bool tls = false, zlib = false, brotli = false;
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  tls = true;
#endif
#ifdef CPPHTTPLIB_ZLIB_SUPPORT
  zlib = true;
#endif
#ifdef CPPHTTPLIB_BROTLI_SUPPORT
  brotli = true;
#endif
  EXPECT_TRUE(tls && zlib && brotli) << "tls " << tls << ", zlib " << zlib << ", brotli " << brotli;
}

}  // namespace
