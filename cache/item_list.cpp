#include "cache/gcf_file.h"

namespace gcf {

bool GcfFile::ItemName(uint32_t Item, uint64_t MaxLength, std::string_view& ItemNameText) const {
    if (Item == 0) {
        ItemNameText = std::string_view();
        return true;
    }
    uint32_t NameOffset = 0;
    return layout::ReadField(View, DirectoryEntryAt(Item), layout::directory_entry::kNameOffset,
                             NameOffset) &&
           NameAt(Item, NameOffset, MaxLength, ItemNameText);
}

void GcfFile::ReleaseTouchedPages() const {
    platform::ReleaseTouchedPages(Mapping);
}

} // namespace gcf
