#include "foundation/errors/result_code.h"

#include "foundation/errors/com_resources.h"
#include "foundation/errors/ui_culture.h"

namespace tarvex::foundation {

std::optional<std::string_view> ResultCode::GetMessage(int32_t code) {
  // The code's own value is its catalogue key; the thread's culture, never the catalogue's override.
  return ComResources::TextFor(code, UiCulture::Current());
}

}  // namespace tarvex::foundation
