#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

class LogStore;

// The hex view's text: every data entry as a dump of its bytes, as
// `hexdump -C` lays it out, spread over the entry's own lines so that a line
// can be laid out without the others; what else is on the line shows as it
// is. The bytes of the data entry last dumped are kept, since its lines ask
// for them in turn.
class HexLayout
{
public:
    explicit HexLayout(const LogStore *store = nullptr);

    void setStore(const LogStore *store);
    // Forgets the bytes kept, for a view that starts again.
    void forget();

    // The dump of bytes whose first is at `offset`: its rows, then the offset
    // after the last byte (none for no bytes).
    static QStringList rows(QByteArrayView bytes, qint64 offset);

    // The text of the store's line `number` (from `start` to `end`, its line
    // end included) with its data entries' share of their dumps, its rows
    // parted by U+2028; false, and `text` left alone, when no data entry
    // touches the line.
    bool lineText(qint64 number, qint64 start, qint64 end, QString *text) const;

private:
    const LogStore *m_store = nullptr;
    mutable qint64 m_entry = -1;
    mutable QByteArray m_bytes;
};
