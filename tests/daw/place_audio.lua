-- Step 2: place an audio file on the track as a region from 0 to its end.
-- Ardour 7's Lua API has no headless import (Editor:do_import needs the GUI),
-- so this writes the source, the region and the session range into the saved
-- session file, as an import would. The caller has copied the file into the
-- session's audiofiles folder.
-- A two-channel track gets the (mono) file on both channels.
-- usage: ardour7-lua place_audio.lua SCRIPT_DIR SESSION_FILE FILE_NAME ORIGIN N_SAMPLES CHANNELS
dofile (arg[1] .. "/common.lua")
local session_file, file_name, origin, n_samples, channels = arg[2], arg[3], arg[4], tonumber (arg[5]), tonumber (arg[6])
assert (channels == 1 or channels == 2, "channels must be 1 or 2")
assert (n_samples and n_samples > 0, "bad sample count")

local function xml_escape (s)
	return (s:gsub ("&", "&amp;"):gsub ("<", "&lt;"):gsub (">", "&gt;"):gsub ('"', "&quot;"))
end

local f = assert (io.open (session_file, "r"))
local xml = f:read ("a")
f:close ()

-- 282240000 superclock ticks per second in Ardour 7; the session runs at 48 kHz.
local rate = tonumber (xml:match ('<Session [^>]*sample%-rate="(%d+)"'))
assert (rate == 48000, "unexpected session sample rate")
local length = string.format ("a%d", n_samples * (282240000 // rate))

local counter = tonumber (xml:match ('<Session [^>]*id%-counter="(%d+)"'))
assert (counter, "no id-counter in session file")
local source_id, whole_id, region_id, range_id = counter + 1, counter + 2, counter + 3, counter + 4

local playlist_id = xml:match ('<Route [^>]*name="' .. corvan.track_name .. '"[^>]*audio%-playlist="(%d+)"')
assert (playlist_id, "track playlist not found in session file")

local name = xml_escape (file_name)
local region_name = xml_escape (file_name:gsub ("%.%w+$", ""))
local source = string.format ('<Source name="%s" type="audio" flags="" id="%d" captured-for="" channel="0" origin="%s" gain="1"/>',
	name, source_id, xml_escape (origin))
local sources = ""
for c = 0, channels - 1 do
	sources = sources .. string.format (' source-%d="%d" master-source-%d="%d"', c, source_id, c, source_id)
end
local function region (id, rname, whole)
	return string.format ('<Region name="%s" muted="0" opaque="1" locked="0" video-locked="0" automatic="%d" whole-file="%d" import="1" external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" position-locked="0" valid-transients="0" start="a0" length="%s@a0" sync-position="a0" ancestral-start="a0" ancestral-length="a0@a0" stretch="1" shift="1" layering-index="0" tags="" contents="0" envelope-active="0" default-fade-in="0" default-fade-out="0" fade-in-active="1" fade-out-active="1" scale-amplitude="1" id="%d" type="audio" first-edit="nothing"%s channels="%d"/>',
		rname, whole and 1 or 0, whole and 1 or 0, length, id, sources, channels)
end
local range = string.format ('<Location id="%d" name="session" start="a0" end="%s" flags="IsSessionRange" locked="0" timestamp="0" cue="0"/>',
	range_id, length)

-- Adds `child` to the first element matched by `open_pattern` (which must
-- capture the whole start tag), whether written as <X .../> or <X ...>...</X>.
local function add_child (text, open_pattern, tag, child)
	local s, e, open = text:find (open_pattern)
	assert (s, "element <" .. tag .. "> not found in session file")
	if open:sub (-2) == "/>" then
		return text:sub (1, s - 1) .. open:sub (1, -3) .. ">\n" .. child .. "\n</" .. tag .. ">" .. text:sub (e + 1)
	end
	return text:sub (1, e) .. "\n" .. child .. text:sub (e + 1)
end

xml = add_child (xml, "(<Sources%s*/?>)", "Sources", source)
xml = add_child (xml, "(<Regions%s*/?>)", "Regions", region (whole_id, region_name, true))
xml = add_child (xml, "(<Locations%s*/?>)", "Locations", range)
xml = add_child (xml, '(<Playlist [^>]*id="' .. playlist_id .. '"[^>]*>)', "Playlist", region (region_id, region_name .. ".1", false))
xml = xml:gsub ('(<Session [^>]*id%-counter=")(%d+)"', "%1" .. tostring (range_id + 1) .. '"', 1)

f = assert (io.open (session_file, "w"))
f:write (xml)
f:close ()
print (string.format ("placed '%s' (%d samples) on track '%s' (playlist %s)", file_name, n_samples, corvan.track_name, playlist_id))
print ("CORVAN-DAW step place: ok")
