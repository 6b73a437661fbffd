-- Makes an Ardour session headless (ardour7-lua, the Dummy backend) for the export tests: one mono
-- track whose sine generator (Ardour's SinGen, 7 kHz at -12 dBFS) feeds the de-esser plugin, with the
-- plugin's Mode automated from split to wide at 1.5 s (or, without the step, held at split). The session
-- range (0 to 3 s) is written into the saved file by the test (ardour_export.sh): the headless
-- interpreter has no call for it.
-- Usage: ardour7-lua automated_step.lua <session dir> <name> LADSPA|VST3 <plugin name> step|flat
local dir, name, kind, plugin, step = arg[1], arg[2], arg[3], arg[4], arg[5]
assert (dir and name and kind and plugin and step, "usage: automated_step.lua <dir> <name> LADSPA|VST3 <plugin> step|flat")
assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no Dummy backend")
local s = create_session (dir, name, 48000)
assert (s, "the session cannot be made")

local tracks = Session:new_audio_track (1, 2, nil, 1, "deess", ARDOUR.PresentationInfo.max_order,
	ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()
local gen = ARDOUR.LuaAPI.new_luaproc (Session, "SinGen")
assert (not gen:isnil (), "no SinGen")
ARDOUR.LuaAPI.set_processor_param (gen, 0, 7000)
ARDOUR.LuaAPI.set_processor_param (gen, 1, -12)
track:add_processor_by_index (gen, 0, nil, true)
local types = { LADSPA = ARDOUR.PluginType.LADSPA, VST3 = ARDOUR.PluginType.VST3 }
local deess = ARDOUR.LuaAPI.new_plugin (Session, plugin, types[kind], "")
assert (not deess:isnil (), "the plugin is not found: " .. plugin)
track:add_processor_by_index (deess, 1, nil, true)

-- The Mode parameter, by its label.
local p = deess:to_insert ():plugin (0)
-- Its number among the plugin's parameters, and among the control inputs (what plugin_automation takes).
local mode, parameter = nil, nil
local n = 0
for i = 0, p:parameter_count () - 1 do
	if p:parameter_is_input (i) and p:parameter_is_control (i) then
		if p:parameter_label (i) == "Mode" then mode, parameter = n, i end
		n = n + 1
	end
end
assert (mode, "the plugin has no Mode parameter")
local al, cl, pd = ARDOUR.LuaAPI.plugin_automation (deess, mode)
assert (not al:isnil (), "Mode cannot be automated")
local rate = Session:nominal_sample_rate ()
-- A step, whatever the format tells Ardour of the parameter (LADSPA has no switch hint).
cl:set_interpolation (Evoral.InterpolationStyle.Discrete)
cl:add (Temporal.timepos_t (0), 0, false, false)
if step == "step" then
	cl:add (Temporal.timepos_t (math.floor (1.5 * rate)), 1, false, false)
end
cl:add (Temporal.timepos_t (3 * rate), step == "step" and 1 or 0, false, false)
local control = deess:to_insert ():to_automatable ():automation_control (
	Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, parameter), false)
assert (not control:isnil (), "no automation control for Mode")
control:set_automation_state (ARDOUR.AutoState.Play)

Session:save_state ("", false, false, false, false, false)
close_session ()
