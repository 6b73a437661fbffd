-- Lists what Ardour makes of a plugin's controls (ardour7-lua, the Dummy backend, a session of its own):
-- one line per control input, its label, default, range and the kind of control Ardour shows.
-- Usage: ardour7-lua ardour_params.lua <session dir> LADSPA|LV2|VST3 <plugin name>
local dir, kind, plugin = arg[1], arg[2], arg[3]
assert (dir and kind and plugin, "usage: ardour_params.lua <session dir> LADSPA|LV2|VST3 <plugin name>")
assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no Dummy backend")
assert (create_session (dir, "s", 48000), "the session cannot be made")
local tracks = Session:new_audio_track (1, 2, nil, 1, "t", ARDOUR.PresentationInfo.max_order,
	ARDOUR.TrackMode.Normal, true)
local types = { LADSPA = ARDOUR.PluginType.LADSPA, LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3 }
local insert = ARDOUR.LuaAPI.new_plugin (Session, plugin, types[kind], "")
assert (not insert:isnil (), "the plugin is not found: " .. plugin)
tracks:front ():add_processor_by_index (insert, 0, nil, true)
local p = insert:to_insert ():plugin (0)
for i = 0, p:parameter_count () - 1 do
	if p:parameter_is_input (i) and p:parameter_is_control (i) then
		local _, t = p:get_parameter_descriptor (i, ARDOUR.ParameterDescriptor ())
		local d = t[2]
		local shown = d.enumeration and "choice" or d.toggled and "switch" or d.integer_step and "integer" or "number"
		print (string.format ("control \"%s\" default %g range %g %g %s", p:parameter_label (i), d.normal,
			d.lower, d.upper, shown))
	end
end
close_session ()
