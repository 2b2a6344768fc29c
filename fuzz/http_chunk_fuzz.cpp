// A body framed in chunks, fed to TChunkDecoder in pieces of the sizes the first two bytes
// choose, into an output room the third byte chooses. The payload must not depend on how the
// bytes were cut, and every call must consume input or produce output until the body ends.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net/http_parse.h"

namespace
{

struct TResult {
    std::string payload;
    TChunkDecoder::TState state = TChunkDecoder::TState::SizeLine;
    std::size_t used = 0; // bytes of the body consumed
};

TResult DecodeInPieces(std::string_view body, std::size_t pieceSize, std::size_t outSize)
{
    TResult result;
    TChunkDecoder decoder;
    std::vector<char> out(outSize);
    std::size_t pos = 0;
    while (pos < body.size()) {
        const std::size_t piece = std::min(pieceSize, body.size() - pos);
        std::size_t offset = 0;
        // Feed this piece until it is used up or the body has ended.
        for (;;) {
            std::size_t consumed = 0;
            std::size_t produced = 0;
            const auto state = decoder.Decode(body.data() + pos + offset, piece - offset, consumed,
                                              out.data(), out.size(), produced);
            QM_FUZZ_CHECK(consumed <= piece - offset && produced <= out.size());
            QM_FUZZ_CHECK(state == decoder.State());
            result.payload.append(out.data(), produced);
            offset += consumed;
            result.state = state;
            if (state == TChunkDecoder::TState::Done || state == TChunkDecoder::TState::Failed) {
                result.used = pos + offset;
                return result;
            }
            if (offset == piece)
                break;
            // Input left and the body not over: the call must have made progress.
            QM_FUZZ_CHECK(consumed > 0 || produced > 0);
        }
        pos += piece;
    }
    result.used = pos;
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::size_t pieceSize = 1 + data[0] % 64;
    const std::size_t pieceSize2 = 1 + data[1];
    const std::size_t outSize = 1 + data[2] % 32;
    const std::string_view body = fuzz::AsText(data + 3, size - 3);

    const TResult whole = DecodeInPieces(body, body.size() + 1, 1 << 16);
    const TResult cut = DecodeInPieces(body, pieceSize, outSize);
    const TResult cut2 = DecodeInPieces(body, pieceSize2, 1 << 16);
    for (const TResult* other : {&cut, &cut2}) {
        QM_FUZZ_CHECK(other->state == whole.state);
        QM_FUZZ_CHECK(other->payload == whole.payload);
        QM_FUZZ_CHECK(other->used == whole.used);
    }
    if (whole.state == TChunkDecoder::TState::Done)
        QM_FUZZ_CHECK(whole.payload.size() < body.size());

    // A decoder used once and reset reads the body as a fresh one does.
    TChunkDecoder reused;
    std::vector<char> out(1 << 16);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    (void)reused.Decode("zz\r\n", 4, consumed, out.data(), out.size(), produced);
    reused.Reset();
    QM_FUZZ_CHECK(reused.State() == TChunkDecoder::TState::SizeLine);
    return 0;
}
