-- Ardour 7 headless (ardour7-lua) with the dummy backend, in two runs that
-- KESTRIN_ARDOUR_STEP names; the session folder is KESTRIN_SESSION_DIR.
--
-- "play": a MIDI track with the program change sender before the Kestrin
-- VST 3. Program 1 is chosen from Ardour's list of the plug-in's programs,
-- then the track plays for two seconds, during which the sender sends a
-- program change to program 0. Then Gain is edited and the session saved.
-- Prints the Gain parameter's value (0 to 1) as "gain start", "gain chosen",
-- "gain changed" and "gain edited".
--
-- "reopen": opens the saved session and prints "gain restored".
--
-- Each run prints "done" at its end.

local folder = os.getenv ("KESTRIN_SESSION_DIR")
local step = os.getenv ("KESTRIN_ARDOUR_STEP")
assert (folder ~= nil and step ~= nil, "KESTRIN_SESSION_DIR and KESTRIN_ARDOUR_STEP must be set")

assert (AudioEngine:set_backend ("None (Dummy)", "", "") ~= nil, "no dummy backend (hide-dummy-backend must be 0)")

-- The index of "Gain" among the plug-in's controls.
function gain_index (plugin)
    for i = 0, plugin:parameter_count () - 1 do
        if plugin:parameter_label (i) == "Gain" then
            return i
        end
    end
    assert (false, "Kestrin has no Gain parameter")
end

function gain_of (processor)
    local value, _ = ARDOUR.LuaAPI.get_processor_param (processor, gain_index (processor:to_insert ():plugin (0)), true)
    return value
end

function kestrin_of (route)
    local i = 0
    while true do
        local processor = route:nth_plugin (i)
        if processor:isnil () then return nil end
        if processor:display_name () == "Kestrin" then return processor end
        i = i + 1
    end
end

if step == "play" then
    assert (create_session (folder, "program-change", 48000) ~= nil, "cannot create the session")

    local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
                                           ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
                                           true, ARDOUR.PluginInfo (), nil, nil, 1, "Kestrin",
                                           ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
    assert (tracks:size () == 1, "cannot create the MIDI track")
    local track = tracks:front ()

    local sender = ARDOUR.LuaAPI.new_luaproc (Session, "Kestrin Test Program Change")
    assert (not sender:isnil (), "no program change sender (the Lua DSP script)")
    local kestrin = ARDOUR.LuaAPI.new_plugin (Session, "Kestrin", ARDOUR.PluginType.VST3, "")
    assert (not kestrin:isnil (), "Ardour does not know the Kestrin VST 3")

    assert (track:add_processor_by_index (sender, 0, nil, true) == 0, "cannot add the sender")
    assert (track:add_processor_by_index (kestrin, 1, nil, true) == 0, "cannot add Kestrin")
    ARDOUR.LuaAPI.usleep (300000)
    print ("gain start", gain_of (kestrin))

    -- Ardour lists the plug-in's programs among its presets; choosing one
    -- sets the program-change parameter, as a program change does.
    local plugin = kestrin:to_insert ():plugin (0)
    local chosen = plugin:preset_by_label ("B Second")
    assert (chosen ~= nil, "Ardour does not list the program \"B Second\"")
    assert (plugin:load_preset (chosen), "cannot choose the program \"B Second\"")
    ARDOUR.LuaAPI.usleep (500000)
    print ("gain chosen", gain_of (kestrin))

    Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    ARDOUR.LuaAPI.usleep (2500000)
    Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    ARDOUR.LuaAPI.usleep (500000)
    print ("gain changed", gain_of (kestrin))

    -- An edit on top of the program, which the saved session must bring
    -- back; and no sender, so that opening the session sends nothing.
    assert (ARDOUR.LuaAPI.set_processor_param (kestrin, gain_index (plugin), 40 / 128), "cannot set Gain")
    ARDOUR.LuaAPI.usleep (500000)
    print ("gain edited", gain_of (kestrin))
    assert (track:remove_processor (sender, nil, true) == 0, "cannot remove the sender")
    Session:save_state ("", false, false, false, false, false)
elseif step == "reopen" then
    assert (load_session (folder, "program-change") ~= nil, "cannot open the saved session")
    ARDOUR.LuaAPI.usleep (1000000)
    local kestrin = kestrin_of (Session:route_by_name ("Kestrin"))
    assert (kestrin ~= nil, "the opened session has no Kestrin")
    print ("gain restored", gain_of (kestrin))
end

print ("done")
