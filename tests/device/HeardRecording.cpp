/*
 * Maps a recording of playback back onto the file it came from, in blocks of kBlock samples. The
 * constructor finds the silent runs once, and heardIndex and quietWithin read them. pieces groups
 * found blocks by a steady drift against the silence-free index, and pieceAt looks up indices in
 * those pieces.
 */
#include "device/HeardRecording.h"

#include "device/AudioAnalysis.h"

#include <algorithm>
#include <cstdlib>

HeardRecording::HeardRecording(const std::vector<int16_t>& recording)
    : m_silence(audiotest::silentRuns(recording, kRate))
{
}

int64_t HeardRecording::heardIndex(int64_t at) const
{
    // Sums the silent samples before at, cutting a run that straddles it; the break relies on runs
    // in ascending order. With runs [100,200) and [300,400), at 350 gives 350 - (100 + 50) = 200.
    int64_t silent = 0;
    for (const auto& [begin, end] : m_silence) {
        if (int64_t(begin) >= at)
            break;
        silent += std::min<int64_t>(at, int64_t(end)) - int64_t(begin);
    }
    return at - silent;
}

bool HeardRecording::quietWithin(int64_t from, int64_t to) const
{
    for (const auto& [begin, end] : m_silence) {
        if (int64_t(begin) < to && int64_t(end) > from)
            return true;
    }
    return false;
}

std::vector<HeardRecording::Piece> HeardRecording::pieces(const std::vector<std::optional<int64_t>>& blocks) const
{
    std::vector<Piece> pieces;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const int64_t at = int64_t(b) * kBlock;
        // Blocks not found in the file or touching silence neither start nor extend a piece.
        if (!blocks[b] || quietWithin(at, at + kBlock))
            continue;
        const int64_t drift = *blocks[b] - heardIndex(at);
        // The jump is measured from the piece's first drift, not its latest; steps up to one block
        // stay inside the piece as lost or repeated samples.
        if (pieces.empty() || std::abs(drift - pieces.back().drift) > kBlock) {
            Piece piece;
            piece.firstOffset = *blocks[b];
            piece.drift = drift;
            piece.firstBlock = b;
            // Where this piece began: after the silence just before it, or else right
            // after the last block of the piece before.
            int64_t begin = pieces.empty() ? 0 : int64_t(pieces.back().lastBlock + 1) * kBlock;
            for (const auto& [quietBegin, quietEnd] : m_silence) {
                if (int64_t(quietEnd) <= at && int64_t(quietEnd) > begin) {
                    begin = int64_t(quietEnd);
                    piece.silenceBefore = int64_t(quietEnd) - int64_t(quietBegin);
                }
            }
            piece.beginIndex = begin;
            // Steps back from the first recognised block by the heard samples since begin, so
            // silence in between uses no file position.
            piece.startOffset = *blocks[b] - (heardIndex(at) - heardIndex(begin));
            pieces.push_back(piece);
        }
        pieces.back().endOffset = *blocks[b] + kBlock;
        pieces.back().lastBlock = b;
        pieces.back().lastDrift = drift;
        pieces.back().widestDriftStep = std::max(pieces.back().widestDriftStep, std::abs(drift - pieces.back().drift));
    }
    // A piece that ends in silence ends where the silence begins.
    for (auto& piece : pieces) {
        const int64_t after = int64_t(piece.lastBlock + 1) * kBlock;
        for (const auto& [quietBegin, quietEnd] : m_silence) {
            // The first silence starting from one block before to two blocks after the last block
            // ends the piece.
            if (int64_t(quietBegin) >= after - kBlock && int64_t(quietBegin) < after + 2 * kBlock) {
                piece.endOffset = heardIndex(int64_t(quietBegin)) + piece.lastDrift;
                break;
            }
        }
    }
    return pieces;
}

std::optional<size_t> HeardRecording::pieceAt(const std::vector<Piece>& pieces, int64_t at)
{
    if (at < 0)
        return std::nullopt;
    const auto block = size_t(at / kBlock);
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (block >= pieces[i].firstBlock && block <= pieces[i].lastBlock)
            return i;
    }
    return std::nullopt;
}
