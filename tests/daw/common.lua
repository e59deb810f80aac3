-- Helpers shared by the Ardour session scripts. Loaded with dofile() by each
-- step; every step runs in its own ardour7-lua process.

corvan = {}

corvan.track_name = "Vocal"
corvan.plugin_name = "Corvan"

-- Select Ardour's "None (Dummy)" backend: no sound card, no JACK, and
-- freewheeling export still works.
function corvan.use_dummy_backend ()
	local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
	assert (backend, "cannot select the Dummy audio backend")
	assert (AudioEngine:current_backend_name () == "Dummy", "Dummy backend not active")
end

function corvan.find_track ()
	local route = Session:route_by_name (corvan.track_name)
	assert (not route:isnil (), "track '" .. corvan.track_name .. "' not found")
	local track = route:to_track ()
	assert (not track:isnil (), "route '" .. corvan.track_name .. "' is not a track")
	return track
end

-- The first plug-in insert on the track whose plug-in is Corvan (VST3).
function corvan.find_insert (track)
	local i = 0
	while true do
		local proc = track:nth_plugin (i)
		if proc:isnil () then break end
		local insert = proc:to_insert ()
		if not insert:isnil () then
			local plugin = insert:plugin (0)
			if plugin:name () == corvan.plugin_name and insert:type () == ARDOUR.PluginType.VST3 then
				return proc, insert, plugin
			end
		end
		i = i + 1
	end
	error ("no " .. corvan.plugin_name .. " VST3 insert on track '" .. corvan.track_name .. "'")
end

-- Index (as used by LuaAPI.set/get_processor_param) of the input parameter
-- whose label is `label`.
function corvan.param_index (plugin, label)
	local which = 0
	for i = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_input (i) then
			local _, refs = plugin:get_parameter_descriptor (i, ARDOUR.ParameterDescriptor ())
			if refs[2].label == label then
				return which
			end
			which = which + 1
		end
	end
	error ("plug-in has no input parameter labelled '" .. label .. "'")
end

function corvan.get_param (proc, plugin, label)
	local value, refs = ARDOUR.LuaAPI.get_processor_param (proc, corvan.param_index (plugin, label), true)
	assert (refs[3], "cannot read parameter '" .. label .. "'")
	return value
end

function corvan.set_param (proc, plugin, label, value)
	local ok = ARDOUR.LuaAPI.set_processor_param (proc, corvan.param_index (plugin, label), value)
	assert (ok, "cannot set parameter '" .. label .. "'")
end

-- Values written before the save and expected after the reload
-- (normalised 0..1, as the host sees them).
corvan.edited = {
	{ label = "Mix", value = 0.5 },               -- 50 %
	{ label = "Pitch Shift Mode", value = 0.0 },  -- "Low Latency" (first of three choices)
}

function corvan.save ()
	-- snapshot name "" = the current snapshot; no pending/switch/template/archive
	local rv = Session:save_state ("", false, false, false, false, false)
	assert (rv == 0, "Session:save_state failed: " .. tostring (rv))
end
