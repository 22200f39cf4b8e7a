/*
 * Asks fontconfig for all installed faces and reduces them to a sorted list of family names.
 * `list_system_fonts` does this on its first call and afterwards copies the kept list.
 */
#include "platform/fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace velmiran {
namespace {

// These deleters let `unique_ptr` release fontconfig's objects on every return path; a null
// pointer is never passed to them.
struct DestroyPattern {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct DestroyObjectSet {
  void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};
struct DestroyFontSet {
  void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
struct DestroyConfig {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};

}  // namespace

std::vector<std::string> sorted_unique_families(std::vector<std::string> names) {
  // `std::unique` drops only neighbours that are equal, hence the sort first: B, A, B becomes A,
  // B, B, then A, B.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<std::string> load_system_font_families() {
  // A configuration of our own (from FONTCONFIG_FILE or the system's), so the enumeration does
  // not depend on what other code did with fontconfig's current one.
  std::unique_ptr<FcConfig, DestroyConfig> config(FcInitLoadConfigAndFonts());
  if (!config) return {};
  std::unique_ptr<FcPattern, DestroyPattern> pattern(FcPatternCreate());
  std::unique_ptr<FcObjectSet, DestroyObjectSet> objects(
      FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, nullptr));
  if (!pattern || !objects) return {};
  // The empty pattern matches every font. File and index are among the listed properties so that
  // faces sharing a family still come back as separate entries.
  std::unique_ptr<FcFontSet, DestroyFontSet> faces(
      FcFontList(config.get(), pattern.get(), objects.get()));
  if (!faces) return {};
  std::vector<std::string> names;
  for (int i = 0; i < faces->nfont; ++i) {
    FcChar8* family = nullptr;
    // The string belongs to the pattern, so it is copied while `faces` is alive.
    if (FcPatternGetString(faces->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family) {
      names.emplace_back(reinterpret_cast<const char*>(family));
    }
  }
  return sorted_unique_families(std::move(names));
}

Result<std::vector<std::string>> list_system_fonts() {
  static std::once_flag once;
  static std::vector<std::string> families;
  // Nothing writes `families` after this call, so threads can copy it without a lock.
  std::call_once(once, [] { families = load_system_font_families(); });
  return families;
}

}  // namespace velmiran
