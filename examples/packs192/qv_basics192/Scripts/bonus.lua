-- Bonus Round: walls that speed up on their way in, and a fast forced increment at the start.
execScript("patterns.lua")

local rounds = 0

local function accelerating_ring(gap)
	local sides = getSides()
	for side = 0, sides - 1 do
		if side ~= gap % sides then
			-- starts slow, gains 0.03 speed units per frame, never faster than 1.6
			wallAcc(side, THICKNESS, 0.6, 0.03, 0.6, 1.6)
		end
	end
end

function onLoad()
	messageImportantAdd("bonus round", 120)
	messageAdd("walls speed up on their way in", 150)
	log("difficulty " .. getDifficultyMult())
end

function onStep()
	rounds = rounds + 1
	if rounds % 3 == 0 then
		random_pattern()
	else
		accelerating_ring(math.random(0, getSides() - 1))
		wait(delay(50))
	end
	if rounds == 4 then
		forceIncrement()
	end
end

function onIncrement()
	if isFastSpinning() then
		log("increment while spinning")
	end
end
