#include "base/number_text.h"

namespace kalt {

NumberText::NumberText(long value) {
    // Built from the unsigned magnitude so that the most negative value works.
    unsigned long magnitude = value < 0 ? 0UL - static_cast<unsigned long>(value)
                                        : static_cast<unsigned long>(value);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    text = (value < 0 ? "-" : " ") + digits;
}

}  // namespace kalt
