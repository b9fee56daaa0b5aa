// The update feed, as whoever answers at the feed's address (or sits between) sends it.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "desktop/Appcast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray feed(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::vector<keldwick::AppcastItem> items;
    try {
        items = keldwick::Appcast::parse(feed);
    } catch (const keldwick::AppcastError&) {
        return 0;
    }
    keldwick::Appcast::newest(items, QStringLiteral("1.0"));
    // The order of versions turns around with its arguments, or newest() depends on the
    // feed's order.
    for (size_t i = 0; i < items.size(); ++i) {
        const QString& a = items[i].version;
        if (keldwick::Appcast::compareVersions(a, a) != 0) std::abort();
        const QString& b = items[(i + 1) % items.size()].version;
        if (keldwick::Appcast::compareVersions(a, b) != -keldwick::Appcast::compareVersions(b, a)) std::abort();
    }
    return 0;
}
