// The 84 host parameter names in index order, exactly as a host must see
// them: the golden list that the parameter tests compare against.
#pragma once

namespace testsupport
{
    // A constant table in which a name's position is its parameter index: "NumOperators A" is 0
    // and "Harmonize B" is 83. The fixed length turns an extra name into a compile error, but a
    // missing one still compiles and leaves a null pointer at the end. A forgotten comma does the
    // same, because neighbouring literals join into one string and each later name moves down by
    // one index. Abbreviations such as "Flt Rout" and "Comp Attck" belong to the compared text.
    inline constexpr const char* parameterNames[84] = {
        "NumOperators A", "NumOperators B", "Phase Smear", "Finetune", "Flt Rout", "PitchBnd Range",
        "PitchEnv Range", "AmpToVel Sense", "Ensemble", "Vel To Morph", "Whl To Morph", "Gain",
        "FltA Type", "FltA Cutoff", "FltA Resonance", "FltA KbdToCut", "FltA VelToCut", "FltA WhlToCut",
        "FltA VelToRes", "FltA WhlToRes", "FltB Type", "FltB Cutoff", "FltB Resonance", "FltB KbdToCut",
        "FltB VelToCut", "FltB WhlToCut", "FltB VelToRes", "FltB WhlToRes", "Dist Active", "Dist Drive",
        "Dist Gain", "Dist Mix", "Phaser Active", "Phaser Degree", "Phaser LfoRate", "Phaser LfoDepth",
        "Phaser Feedback", "Phaser Stages", "Phaser Tracking", "Phaser TrkSpd", "Phaser Mix",
        "Flanger Active", "Flanger Delay", "Flanger LfoRate", "Flanger LfoDepth", "Flanger Feedback",
        "Flanger Mix", "Eq Active", "Eq 80 Hz", "Eq 160 Hz", "Eq 320 Hz", "Eq 640 Hz", "Eq 1280 Hz",
        "Eq 2560 Hz", "Eq 5120 Hz", "Eq 10240 Hz", "Comp Active", "Comp Threshold", "Comp Ratio",
        "Comp Attck", "Comp Release", "Comp Gain", "Chorus Active", "Chorus Delay", "Chorus Lfo Rate",
        "Chorus Lfo Depth", "Chorus Feedback", "Chorus Dephase", "Chorus Mix", "Delay Active",
        "Delay Left", "Delay Right", "Delay Feedback L", "Delay Feedback R", "Delay Mix", "Delay Cross",
        "Delay Sync", "Reverb Active", "Reverb Room", "Reverb Width", "Reverb Damp", "Reverb Mix",
        "Harmonize A", "Harmonize B"
    };
}
