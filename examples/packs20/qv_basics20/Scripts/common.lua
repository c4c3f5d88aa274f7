-- Patterns and the record file shared by the levels of this pack (2.0 functions),
-- loaded with u_execScript("common.lua"). Times are in frames (1/60 s).

THICKNESS = 40
RECORD = "Packs/qv_basics20/Data/record.txt"

function delay(frames)
	return frames * u_getDelayMultDM()
end

function barrage(gap)
	local sides = l_getSides()
	for side = 0, sides - 1 do
		if side ~= gap % sides then
			w_wall(side, THICKNESS)
		end
	end
end

function spiral(start, steps, direction, pause)
	local sides = l_getSides()
	for step = 0, steps - 1 do
		w_wallAdj((start + step * direction) % sides, THICKNESS / 2, 1.3)
		t_wait(pause)
	end
end

-- The best value kept in the record file (0 when there is none yet).
function read_record()
	local file = io.open(RECORD, "r")
	if not file then
		return 0
	end
	local value = tonumber(file:read("*a")) or 0
	file:close()
	return value
end

function write_record(value)
	local file = io.open(RECORD, "w")
	file:write(tostring(value))
	file:close()
end
