-- A headless Ardour 7 session (Dummy backend) with two tracks carrying the plug-in: "Metronome"
-- hears Ardour's metronome, "Follower" hears nothing on its own input. The test links a layer
-- of the follower to the metronome track's source (the capture probe's KALMIRON_PROBE_LINKS);
-- the session rolls between beats, stops, and closes.
--   ardour7-lua ardour-links.lua VST3-ID SESSION_DIR BPM
-- Env KALMIRON_PLUGIN_DIR: folder added to Ardour's VST3 search path.
local id, folder, bpm = arg[1], arg[2], tonumber(arg[3] or "120")
assert(id and folder, "usage: VST3-ID SESSION_DIR BPM")

local function say(text) print("[links] " .. text); io.stdout:flush() end

local dir = os.getenv("KALMIRON_PLUGIN_DIR")
if dir and dir ~= "" then
  local cfg = ARDOUR.config()
  cfg:set_plugin_path_vst3(dir .. ":" .. cfg:get_plugin_path_vst3())
end

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Silence")
backend:set_buffer_size(1024)
assert(create_session(folder, "links", 48000), "no session")

local map = Temporal.TempoMap.fetch_writable()
map:set_tempo(Temporal.Tempo(bpm, bpm, 4), Temporal.timepos_t(0))
Temporal.TempoMap.update(map)

local function track_with_plugin(name)
  local track = Session:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true):front()
  assert(track, "no track " .. name)
  track:input():disconnect_all(nil)
  track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
  local plugin = ARDOUR.LuaAPI.new_plugin(Session, id, ARDOUR.PluginType.VST3, "")
  assert(not plugin:isnil(), "plug-in not found: " .. id)
  assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "cannot insert the plug-in on " .. name)
  say("inserted " .. plugin:to_insert():plugin(0):name() .. " on " .. track:name())
  return track
end

-- The follower first, so that it reads the metronome track before or after that one publishes,
-- whichever order the engine runs them in.
track_with_plugin("Follower")
local metronome = track_with_plugin("Metronome")

ARDOUR.config():set_clicking(true)
for i = 0, 1 do assert(metronome:input():audio(i):connect("Click/audio_out 1") == 0, "cannot connect the click") end

-- Start between beats: Ardour places the click of a roll that starts on a beat a few samples late.
Session:request_locate(100000, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
sleep(0.5)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
sleep(3)
say("rolled to " .. Session:transport_sample() .. " at " .. bpm .. " BPM")
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep(0.5)
Session:save_state("", false, false, false, false, false)
say("done")
close_session()
