#!/bin/sh
# The join of the parts the shard tasks wrote into parts/, into the file
# given as the argument. Submitted from the job's folder after the array:
#
#   sbatch --dependency=afterok:ARRAY_JOB join.sbatch Letter.pdf
#
# The join refuses a missing part, a part given twice and a part of another
# run, naming it, and writes nothing then.
#SBATCH --job-name=brevora-join --cpus-per-task=1 --mem=1G
#SBATCH --output=parts/join.log
: "${1:?give the joined file to write}"
exec brevora pdf join parts/part*.pdf -o "$1"
