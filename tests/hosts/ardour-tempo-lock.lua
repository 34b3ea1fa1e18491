-- A headless Ardour 7 session (Dummy backend) that feeds Ardour's own metronome into a track
-- carrying the plug-in, and moves the transport as a user does: roll, stop, relocate while
-- stopped and while rolling, roll again.
--   ardour7-lua ardour-tempo-lock.lua TYPE ID SESSION_DIR BPM
-- TYPE: lv2 | vst3 | lxvst. Env KALMIRON_PLUGIN_DIR: folder added to Ardour's VST3/VST search path.
local kind, id, folder, bpm = arg[1], arg[2], arg[3], tonumber(arg[4] or "120")
assert(kind and id and folder, "usage: TYPE ID SESSION_DIR BPM")

local function say(text) print("[tempo-lock] " .. text); io.stdout:flush() end

local types = { lv2 = ARDOUR.PluginType.LV2, vst3 = ARDOUR.PluginType.VST3, lxvst = ARDOUR.PluginType.LXVST }
local dir = os.getenv("KALMIRON_PLUGIN_DIR")
if dir and dir ~= "" then
  local cfg = ARDOUR.config()
  if kind == "vst3" then cfg:set_plugin_path_vst3(dir .. ":" .. cfg:get_plugin_path_vst3()) end
  if kind == "lxvst" then cfg:set_plugin_path_lxvst(dir .. ":" .. cfg:get_plugin_path_lxvst()) end
end

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Silence")
backend:set_buffer_size(1024)
assert(create_session(folder, "tempolock", 48000), "no session")

local map = Temporal.TempoMap.fetch_writable()
map:set_tempo(Temporal.Tempo(bpm, bpm, 4), Temporal.timepos_t(0))
Temporal.TempoMap.update(map)

local track = Session:new_audio_track(2, 2, nil, 1, "Scope", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
assert(track, "no track")

-- The track hears the metronome instead of the (silent) capture ports.
ARDOUR.config():set_clicking(true)
local input = track:input()
input:disconnect_all(nil)
for i = 0, 1 do assert(input:audio(i):connect("Click/audio_out 1") == 0, "cannot connect the click") end
track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

local plugin = ARDOUR.LuaAPI.new_plugin(Session, id, types[kind], "")
assert(not plugin:isnil(), "plug-in not found: " .. id)
assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "cannot insert the plug-in")
say("inserted " .. plugin:to_insert():plugin(0):name() .. " at " .. bpm .. " BPM")

local function roll(seconds)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  sleep(seconds)
end

local function stop()
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  sleep(0.5)
end

local function locate(sample, rolling)
  local after = rolling and ARDOUR.LocateTransportDisposition.MustRoll or ARDOUR.LocateTransportDisposition.MustStop
  Session:request_locate(sample, false, after, ARDOUR.TransportRequestSource.TRS_UI)
  sleep(0.5)
end

-- Start between beats: Ardour places the click of a roll that starts on a beat a few samples late.
locate(100000, false)
roll(3)
say("rolled to " .. Session:transport_sample())
stop()
locate(1234567, false)
roll(2)
say("after a relocation while stopped, at " .. Session:transport_sample())
locate(345678, true)
sleep(2)
say("after a relocation while rolling, at " .. Session:transport_sample())
stop()
Session:save_state("", false, false, false, false, false)
say("done")
close_session()
