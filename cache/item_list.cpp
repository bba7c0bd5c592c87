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

bool GcfFile::NameAt(uint32_t Item, uint32_t NameOffset, uint64_t MaxLength,
                     std::string_view& ItemNameText) const {
    if (Item == 0) {
        ItemNameText = std::string_view();
        return true;
    }
    uint64_t Length = 0;
    if (!View.TextLength(Where.NameArea + NameOffset, MaxLength, Length)) {
        return false;
    }
    const uint8_t* Text = View.Run(Where.NameArea + NameOffset, Length);
    if (Text == nullptr) {
        return false;
    }
    ItemNameText =
        std::string_view(reinterpret_cast<const char*>(Text), static_cast<size_t>(Length));
    return true;
}

void GcfFile::ReleaseTouchedPages() const {
    platform::ReleaseTouchedPages(Mapping);
}

} // namespace gcf
