#pragma once

class EPAudioPlayer;

// Gives a transcript cell the record's player; the detail screen creates it on first use.
class KitDetailCellDelegate {
public:
    virtual ~KitDetailCellDelegate() = default;
    virtual EPAudioPlayer& player() = 0;
    // Plays from a time in seconds; a player that is still opening its files starts
    // there once it has.
    virtual void playAtTime(float seconds) = 0;
};
