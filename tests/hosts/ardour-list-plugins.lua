-- Lists the plug-ins a headless Ardour 7 knows from its own search paths and scan cache, as
-- the plug-in manager offers them to a session, one a line:
--   PLUGIN type|name|unique id|path|category
--   ardour7-lua ardour-list-plugins.lua SESSION_DIR
local folder = assert(arg[1], "usage: SESSION_DIR")

local type_names = {}
for _, name in ipairs({ "LADSPA", "LV2", "LXVST", "VST3", "Lua" }) do
  type_names[ARDOUR.PluginType[name]] = name
end

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Silence")
assert(create_session(folder, "plugins", 48000), "no session")

for info in ARDOUR.LuaAPI.list_plugins():iter() do
  print(string.format("PLUGIN %s|%s|%s|%s|%s", type_names[info.type] or tostring(info.type),
                      info.name, info.unique_id, info.path, info.category))
end
close_session()
