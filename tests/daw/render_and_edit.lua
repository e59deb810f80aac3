-- Step 3: open the session, render it through Corvan, then change two
-- parameters away from their defaults and save.
-- usage: ardour7-lua render_and_edit.lua SCRIPT_DIR SESSION_DIR SESSION_NAME EXPORT_DIR N_SAMPLES
dofile (arg[1] .. "/common.lua")
local session_dir, session_name, export_dir, n_samples = arg[2], arg[3], arg[4], tonumber (arg[5])

corvan.use_dummy_backend ()
local session = load_session (session_dir, session_name)
assert (session, "load_session failed")

local track = corvan.find_track ()
local regions = {}
for r in track:playlist ():region_list ():iter () do regions[#regions + 1] = r end
assert (#regions == 1, "expected one region on the track, found " .. #regions)
local region = regions[1]
assert (region:length ():samples () == n_samples, "region length " .. region:length ():samples () .. " != " .. n_samples)
print (string.format ("track '%s' holds region '%s', %d samples at sample %d",
	track:name (), region:name (), region:length ():samples (), region:position ():samples ()))

local proc, insert, plugin = corvan.find_insert (track)
assert (insert:active (), "Corvan insert is not active after load")
print (string.format ("Corvan insert active, %d in -> %d out, latency %d samples",
	insert:input_streams ():n_audio (), insert:output_streams ():n_audio (), proc:signal_latency ()))
for _, p in ipairs (corvan.edited) do
	print (string.format ("  %s = %.4f (default)", p.label, corvan.get_param (proc, plugin, p.label)))
end

-- Export the session range (the region) as 32-bit float WAV, so that a
-- non-finite sample would show in the file (float-wav.preset, installed into
-- the user's export folder by the driver; it uses Ardour's stock
-- "BWAV 32float Export" format).
local export = Session:simple_export ()
export:set_name ("render")
export:set_folder (export_dir)
assert (export:set_preset ("3f6a2c1e-8b7d-4e5a-9c0f-2d4b6e8a1c37"), "export preset not found")
assert (export:check_outputs (), "master bus has no outputs to export")
assert (export:run_export (), "export failed")
print ("exported the session to " .. export_dir)

for _, p in ipairs (corvan.edited) do
	corvan.set_param (proc, plugin, p.label, p.value)
	local now = corvan.get_param (proc, plugin, p.label)
	assert (math.abs (now - p.value) < 1e-3, p.label .. " did not take the value")
	print (string.format ("  set %s = %.4f", p.label, now))
end
corvan.save ()
print ("CORVAN-DAW step render: ok")
