/*
 * Compares the two stored URL texts as parsed URIs, answering false before any parsing when either
 * is missing or empty.
 */
#include "foundation/shared/bundle_settings.h"

#include "foundation/common/absolute_uri.h"

namespace tarvex::foundation {

bool BundleSettings::UrlsMatch() const {
  if (!firstUrl_ || firstUrl_->empty() || !secondUrl_ || secondUrl_->empty()) return false;
  return AbsoluteUri::Parse(*firstUrl_).SameResource(AbsoluteUri::Parse(*secondUrl_));
}

}  // namespace tarvex::foundation
