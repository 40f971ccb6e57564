#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Bytes from a peer as text: UTF-8 where the bytes are valid UTF-8, and every
// other byte as the character of the same value (as Latin-1 reads it), so no
// byte is ever lost or replaced. A character split across two arrivals is kept
// back until its last byte comes.
class ClientTextDecoder
{
public:
    // The ways through the bytes: the fastest one this build and processor
    // have, or one of them by name, so that each can be held to
    // decodeBytewise() on any machine that runs it. All give the same text.
    enum class Path {
        Fastest,
        Words, // a machine word at a time, wherever the others are missing
        Sse2,  // sixteen bytes at a time (every x86-64 processor)
        Ssse3, // the same, with the bytes that are not UTF-8 widened by a shuffle
        Avx2,  // the same, valid UTF-8 checked thirty-two bytes at a time
    };
    explicit ClientTextDecoder(Path path = Path::Fastest);
    // Whether this build on this processor can take the path.
    static bool runs(Path path);
    Path path() const { return m_path; }

    QString decode(const QByteArray &bytes);
    // The same text as decode() gives, encoded as UTF-8: valid input passes
    // through as it came, which is what a fast log needs. With crLf, also
    // whether the text holds a CR LF, found in the same pass over the bytes.
    QByteArray decodeToUtf8(const QByteArray &bytes, bool *crLf = nullptr);
    // The bytes kept back, as Latin-1 characters; the decoder starts afresh.
    QString finish();
    QByteArray finishToUtf8();
    bool hasPending() const { return !m_pending.isEmpty(); }
    // How many of the last bytes given are kept back: the end of what was
    // given, the start of a character still to come.
    qsizetype pendingSize() const { return m_pending.size(); }
    void reset() { m_pending.clear(); }

    // The plain rules one byte after another, with none of the fast paths:
    // what the fast paths must agree with (the tests and the fuzzer hold them
    // to it).
    static QByteArray decodeBytewise(QByteArrayView bytes, QByteArray &pending);

private:
    Path m_path;
    QByteArray m_pending;
};
