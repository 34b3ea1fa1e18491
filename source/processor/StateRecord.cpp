#include "StateRecord.h"

#include "../common/LittleEndian.h"
#include "../skin/SkinPalette.h"

#include <cstring>

namespace kalmiron
{

static_assert (StateRecord::endOfSkin - StateRecord::skin == SkinPalette::recordSize);

StateRecord::StateRecord() noexcept
{
    std::memset (bytes, 0, sizeof (bytes));

    setInt (editorWidth, 960);
    setInt (editorHeight, 240);
    setFloat (waveformScale, 1.0f);
    setFlag (showValues, true);
    setInt (beatDivisionIndex, 2);
    setInt (channelMode, 2);
    setInt (paintMode, 2);

    SkinPalette().writeTo (bytes + skin);
}

int32_t StateRecord::getInt (int offset) const noexcept      { return le::readI32 (bytes + offset); }
void StateRecord::setInt (int offset, int32_t value) noexcept { le::writeI32 (bytes + offset, value); }
float StateRecord::getFloat (int offset) const noexcept      { return le::readF32 (bytes + offset); }
void StateRecord::setFloat (int offset, float value) noexcept { le::writeF32 (bytes + offset, value); }

} // namespace kalmiron
