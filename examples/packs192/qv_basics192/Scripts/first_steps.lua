-- First Steps: patterns from patterns.lua. The script keeps two files beyond the attempt:
-- an attempt counter, and (after 30 seconds survived) a copy of the bonus level's file that
-- makes that level selectable in the menu.
execScript("patterns.lua")

local ATTEMPTS = "Packs/qv_basics192/Data/attempts.txt"
local BONUS = "Packs/qv_basics192/Levels/bonus.json"

local survived = 0
local unlocked = false

local function count_attempt()
	local count = 0
	local file = io.open(ATTEMPTS, "r")
	if file then
		count = tonumber(file:read("*a")) or 0
		file:close()
	end
	count = count + 1
	file = io.open(ATTEMPTS, "w")
	file:write(tostring(count))
	file:close()
	return count
end

local function unlock_bonus()
	local file = io.open(BONUS, "r")
	if not file then
		return
	end
	local text = file:read("*a")
	file:close()
	if string.find(text, '"selectable"%s*:%s*true') then
		return
	end
	text = string.gsub(text, '"selectable"%s*:%s*false', '"selectable": true')
	file = io.open(BONUS, "w")
	file:write(text)
	file:close()
	messageImportantAdd("bonus round unlocked", 150)
end

function onLoad()
	local count = count_attempt()
	log("attempt " .. count)
	messageAdd("steer with left and right", 150)
	messageAdd("hold shift to move slowly", 120)
	if count >= 5 then
		messageImportantAdd("attempt " .. count .. ", keep going", 120)
	end
end

function onStep()
	random_pattern()
end

function onIncrement()
	messageAdd("faster", 60)
end

function onUpdate(frametime)
	survived = survived + frametime / 60
	if not unlocked and survived >= 30 then
		unlocked = true
		unlock_bonus()
	end
end

function onUnload()
	log("survived " .. math.floor(survived) .. " seconds")
end
