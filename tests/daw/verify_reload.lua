-- Step 4: a fresh Ardour process reopens the saved session; Corvan must be
-- back on the track with the edited parameter values.
-- usage: ardour7-lua verify_reload.lua SCRIPT_DIR SESSION_DIR SESSION_NAME
dofile (arg[1] .. "/common.lua")
local session_dir, session_name = arg[2], arg[3]

corvan.use_dummy_backend ()
local session = load_session (session_dir, session_name)
assert (session, "load_session failed")

local track = corvan.find_track ()
local proc, insert, plugin = corvan.find_insert (track)
assert (insert:active (), "Corvan insert is not active after reload")
print (string.format ("reloaded: Corvan VST3 insert on '%s', active", track:name ()))
for _, p in ipairs (corvan.edited) do
	local v = corvan.get_param (proc, plugin, p.label)
	print (string.format ("  %s = %.4f (saved %.4f)", p.label, v, p.value))
	assert (math.abs (v - p.value) < 1e-3, p.label .. " did not come back from the saved session")
end
print ("CORVAN-DAW step reload: ok")
