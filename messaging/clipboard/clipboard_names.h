#pragma once

#include <string_view>

// The texts both ends of a clipboard transfer must agree on: the row providers' names, their column names,
// the path of the whole format list, and the two format names with a meaning of their own. The test peer
// includes this header, so the two ends never disagree.
namespace tarvex::messaging::clipboard_names {

// Row providers. The first column of the format rows and the only column of the data rows bear the name of
// their provider.
inline constexpr std::string_view kFormatProvider = "ClipboardFormats";
inline constexpr std::string_view kDataProvider = "ClipboardData";
inline constexpr std::string_view kObjectProvider = "ClipboardObjects";

// Columns of the format rows after the first.
inline constexpr std::string_view kNameColumn = "Name";
inline constexpr std::string_view kAspectColumn = "Aspect";
inline constexpr std::string_view kTymedColumn = "Tymed";
inline constexpr std::string_view kSizeColumn = "Size";
inline constexpr std::string_view kIndexColumn = "Index";
// Columns of the object rows.
inline constexpr std::string_view kObjectNameColumn = "ObjectName";
inline constexpr std::string_view kObjectValueColumn = "ObjectValue";

// The provider path that asks for the whole format list.
inline constexpr std::string_view kAllFormatsPath = "*";

// The name desktop clipboards register for HTML; its payload opens with a "Version:" header.
inline constexpr std::string_view kHtmlFormat = "HTML Format";
// The format whose data is not held but streamed into a file: the virtual files' contents.
inline constexpr std::string_view kStreamFormat = "FileContents";

}  // namespace tarvex::messaging::clipboard_names
