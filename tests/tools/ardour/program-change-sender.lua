ardour {
    ["type"]    = "dsp",
    name        = "Kestrin Test Program Change",
    category    = "Utility",
    license     = "MIT",
    author      = "Kestrin developer",
    description = [[Passes MIDI through and sends one program change (channel 1, program 0) once a second of samples has run.]]
}

function dsp_ioconfig ()
    return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, }
end

local samples_run = 0
local sent = false
local send_after = 48000

function dsp_init (rate)
    send_after = rate
end

function dsp_run (_, _, n_samples)
    local count = 1

    for _, event in pairs (midiin) do
        midiout[count] = { time = event["time"], data = event["data"] }
        count = count + 1
    end

    if not sent and samples_run + n_samples > send_after then
        local time = math.max (1, math.floor (send_after - samples_run) + 1)
        midiout[count] = { time = time, data = { 0xc0, 0 } }
        sent = true
    end

    samples_run = samples_run + n_samples
end
