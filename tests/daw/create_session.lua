-- Step 1: new session with an audio track (1 or 2 inputs, 2 outputs to the
-- master bus) and Corvan inserted on it. STRICT_IO 1 gives the track Ardour's
-- strict I/O (the default for tracks added in Ardour's editor): the plug-in
-- then gets as many outputs as the track has inputs.
-- usage: ardour7-lua create_session.lua SCRIPT_DIR SESSION_DIR SESSION_NAME CHANNELS STRICT_IO
dofile (arg[1] .. "/common.lua")
local session_dir, session_name, channels, strict_io = arg[2], arg[3], tonumber (arg[4]), arg[5] == "1"
assert (channels == 1 or channels == 2, "channels must be 1 or 2")

corvan.use_dummy_backend ()
local session = create_session (session_dir, session_name, 48000)
assert (session, "create_session failed")

local tracks = Session:new_audio_track (channels, 2, nil, 1, corvan.track_name,
	ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
assert (tracks:size () == 1, "new_audio_track failed")
local track = tracks:front ()
track:set_strict_io (strict_io)

local proc = ARDOUR.LuaAPI.new_plugin (Session, corvan.plugin_name, ARDOUR.PluginType.VST3, "")
assert (not proc:isnil (), "Ardour cannot instantiate the Corvan VST3 (is it in the plug-in cache?)")
assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "add_processor_by_index failed")

local _, insert, plugin = corvan.find_insert (track)
assert (insert:active (), "Corvan insert is not active")
print (string.format ("created session '%s', track '%s' (%d in, %d out, strict I/O %s), insert '%s' %d in -> %d out, %d parameters",
	session_name, track:name (), track:n_inputs ():n_audio (), track:n_outputs ():n_audio (), tostring (track:strict_io ()), plugin:name (),
	insert:input_streams ():n_audio (), insert:output_streams ():n_audio (), plugin:parameter_count ()))

corvan.save ()
print ("CORVAN-DAW step create: ok")
