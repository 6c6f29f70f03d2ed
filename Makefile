# The two commands: `make run` opens Pennymoth, `make test` runs every test.
# Both install and build whatever is missing first.
.PHONY: run test build setup

run:
	@bash scripts/run.sh

test:
	@bash scripts/test.sh

build:
	@bash scripts/setup.sh && bash scripts/build.sh

setup:
	@bash scripts/setup.sh
