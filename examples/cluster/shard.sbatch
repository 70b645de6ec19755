#!/bin/sh
# One block of a Brevora PDF run per task of a Slurm job array: task I makes
# block I of SHARDS and writes it as parts/partI.pdf. The arguments are the
# project and the run options; submitted from the job's folder (on storage
# every node mounts at the same path), where each task starts:
#
#   sbatch --array=0-31 --export=ALL,SHARDS=32 shard.sbatch \
#     Letter.qxp --data letters.csv --pdf-style Default --yes
#
# SHARDS is given, not taken from SLURM_ARRAY_TASK_COUNT: a task run again
# alone (--array=7) is an array of one task, but still block 7 of 32.
#SBATCH --job-name=brevora-shard --cpus-per-task=1 --mem=1G
#SBATCH --output=parts/shard-%a.log
: "${SHARDS:?set SHARDS to the number of blocks (sbatch --export=ALL,SHARDS=N)}"
: "${SLURM_ARRAY_TASK_ID:?submit as a job array: sbatch --array=0-$((SHARDS - 1))}"
exec brevora run "$@" --shard "$SLURM_ARRAY_TASK_ID/$SHARDS" -o "parts/part$SLURM_ARRAY_TASK_ID.pdf"
